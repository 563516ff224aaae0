/*
 * Tests RuntimeConfig's JSON decoding and encoding. fromJSONText parses the text, takes null the
 * same as an absent optional key, ignores unknown keys, and throws RuntimeConfigDecodingError for
 * the first fault in field order, giving a kind and the key involved. toJSON leaves out unset
 * installer keys, and fromJSON reads its output back to an equal config.
 */
#include "Domain/RuntimeConfig.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using Kind = RuntimeConfigDecodingError::Kind;

// The seven required members without braces. Each case wraps them as "{" + kRequired + members +
// "}", so extra members must begin with a comma.
constexpr const char* kRequired =
    R"("id":"s1","display_name":"D","app_name":"A","window_title":"W","header_title":"H",)"
    R"("bundle_identifier":"b.i","api_origin":"https://relay.example")";

// Sets only the required fields, so every optional field keeps its default; this is what a decode
// of kRequired alone must equal.
RuntimeConfig minimalConfig() {
    RuntimeConfig config;
    config.id = "s1";
    config.displayName = "D";
    config.appName = "A";
    config.windowTitle = "W";
    config.headerTitle = "H";
    config.bundleIdentifier = "b.i";
    config.apiOrigin = "https://relay.example";
    return config;
}

// Present values are kept as written, with no trimming of " sub " and no dropping of empty
// strings. A near-miss key with a wrong type, remote_config_url, is ignored rather than rejected.
TEST(RuntimeConfig, FillsAbsentAndNullOptionalKeys) {
    RuntimeConfig full = minimalConfig();
    full.subtitle = " sub ";
    full.remoteConfigUrls = {"https://a", ""};
    full.installerRiskPublicKeyBase64 = "";
    full.installerRiskPublicKeyId = "k1";
    full.installerVersion = "9";
    struct Case {
        const char* name;
        std::string members;
        RuntimeConfig expected;
    };
    const Case cases[] = {
        {"only required keys", "", minimalConfig()},
        {"optional keys null",
         R"(,"subtitle":null,"remote_config_urls":null,"installer_risk_public_key_base64":null,)"
         R"("installer_risk_public_key_id":null,"installer_version":null)",
         minimalConfig()},
        {"every key, taken as written",
         R"(,"subtitle":" sub ","remote_config_urls":["https://a",""],"installer_risk_public_key_base64":"",)"
         R"("installer_risk_public_key_id":"k1","installer_version":"9")",
         full},
        {"unknown keys ignored", R"(,"remote_config_url":5,"extra":{"x":[null]})", minimalConfig()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EQ relies on RuntimeConfig's equality comparing every field, optional ones
        // included.
        EXPECT_EQ(RuntimeConfig::fromJSONText(std::string("{") + kRequired + c.members + "}"), c.expected);
    }
}

// Fields are checked in the order id, display_name, app_name, window_title, header_title,
// subtitle, bundle_identifier, api_origin. That is why a bad subtitle is reported before the
// missing bundle_identifier. An absent key gives keyNotFound, null gives valueNotFound and a wrong
// type gives typeMismatch.
TEST(RuntimeConfig, ReportsTheFirstFaultInFieldOrder) {
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        const char* key;
    };
    // In "object api_origin" the key appears twice and the later object value wins, so duplicate
    // keys take their last value. Top-level and parse faults report an empty key.
    const Case cases[] = {
        {"empty object", "{}", Kind::keyNotFound, "id"},
        {"missing display_name", R"({"id":"s"})", Kind::keyNotFound, "display_name"},
        {"missing bundle_identifier after a bad subtitle",
         R"({"id":"s","display_name":"D","app_name":"A","window_title":"W","header_title":"H","subtitle":5})",
         Kind::typeMismatch, "subtitle"},
        {"missing api_origin",
         R"({"id":"s","display_name":"D","app_name":"A","window_title":"W","header_title":"H",)"
         R"("bundle_identifier":"b"})",
         Kind::keyNotFound, "api_origin"},
        {"null id", R"({"id":null})", Kind::valueNotFound, "id"},
        {"null header_title",
         R"({"id":"s","display_name":"D","app_name":"A","window_title":"W","header_title":null})",
         Kind::valueNotFound, "header_title"},
        {"number id", R"({"id":5})", Kind::typeMismatch, "id"},
        {"object api_origin", std::string("{") + kRequired + R"(,"api_origin":{}})", Kind::typeMismatch,
         "api_origin"},
        {"string url list", std::string("{") + kRequired + R"(,"remote_config_urls":"https://a"})",
         Kind::typeMismatch, "remote_config_urls"},
        {"number in url list", std::string("{") + kRequired + R"(,"remote_config_urls":["https://a",1]})",
         Kind::typeMismatch, "remote_config_urls"},
        {"Boolean installer version", std::string("{") + kRequired + R"(,"installer_version":true})",
         Kind::typeMismatch, "installer_version"},
        {"array at the top", "[]", Kind::typeMismatch, ""},
        {"not JSON", "{\"id\":", Kind::dataCorrupted, ""},
        {"not UTF-8", "{\"id\":\"\xff\"}", Kind::dataCorrupted, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // A case that decodes without throwing is recorded as a failure instead of passing
            // silently.
            RuntimeConfig::fromJSONText(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const RuntimeConfigDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.key(), c.key);
            EXPECT_NE(std::string(error.what()), "");
            if (c.kind == Kind::keyNotFound) {
                EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos);
            }
        }
    }
}

// The default remote_config_urls and subtitle are always written, as [] and "". Unset installer
// fields are left out, and key order in the output comes from the canonical dump.
TEST(RuntimeConfig, EncodesOptionalKeysOnlyWhenPresent) {
    RuntimeConfig config = minimalConfig();
    EXPECT_EQ(PythonJSON::dumpsCanonical(config.toJSON()),
              R"({"api_origin":"https://relay.example","app_name":"A","bundle_identifier":"b.i",)"
              R"("display_name":"D","header_title":"H","id":"s1","remote_config_urls":[],"subtitle":"",)"
              R"("window_title":"W"})");
    config.remoteConfigUrls = {"https://b", "https://a"};
    config.installerRiskPublicKeyId = "";
    config.installerVersion = "1.2";
    const JSONValue json = config.toJSON();
    EXPECT_EQ(PythonJSON::dumpsCanonical(*json["remote_config_urls"]), R"(["https://b","https://a"])");
    // indexing a missing key gives nullptr, which shows installer_risk_public_key_base64 was never
    // written while the other two installer fields were set.
    EXPECT_EQ(json["installer_risk_public_key_base64"], nullptr);
    // Decoding the encoded value must give back an equal config, which covers the empty-string key
    // id and the reversed URL order.
    EXPECT_EQ(RuntimeConfig::fromJSON(json), config);
}

}  // namespace
}  // namespace kestrune
