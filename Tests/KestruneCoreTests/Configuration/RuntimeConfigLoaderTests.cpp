/*
 * Tests decoding of the runtime config: which error kind and text each kind of bad input gives,
 * and how resolve() picks between the packaged text and the resolved text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Configuration/RuntimeConfigLoader.h"

namespace kestrune {
namespace {

// A minimal site that holds all seven keys that decoding requires.
constexpr const char* kSite =
    R"({"id":"acme","display_name":"Acme","app_name":"App","window_title":"W","header_title":"H",)"
    R"("bundle_identifier":"com.acme","api_origin":"https://relay.acme.test"})";

// Turns a decode failure into a value and returns nullopt on success, so the table below can
// compare error kinds.
std::optional<RuntimeConfigLoaderError> decodeError(const std::string& text) {
    try {
        RuntimeConfigLoader::decode(text);
    } catch (const RuntimeConfigLoaderError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(RuntimeConfigLoader, MapsDecodingFailures) {
    using Kind = RuntimeConfigLoaderError::Kind;
    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        std::optional<std::string> exactText;
    };
    // Missing keys are reported by name, in a fixed order that starts with id. A key that is
    // present but null, or has the wrong type, counts as invalid rather than missing. Both broken
    // JSON and broken UTF-8 count as invalid site JSON.
    const Case cases[] = {
        {"empty object names the first required key", "{}", Kind::missingRequiredField, "id"},
        {"a later missing key by its name",
         R"({"id":"a","display_name":"","app_name":"","window_title":"",)"
         R"("header_title":"","bundle_identifier":""})",
         Kind::missingRequiredField, "api_origin"},
        {"not JSON", "{\"id\":", Kind::invalidSiteJSON, std::nullopt},
        {"not UTF-8", "{\"id\":\"\xff\"}", Kind::invalidSiteJSON, std::nullopt},
        {"number for id", R"({"id":1})", Kind::invalidRuntimeConfig, std::nullopt},
        {"null for a required key", R"({"id":"a","display_name":null})", Kind::invalidRuntimeConfig,
         std::nullopt},
        {"not an object", "[]", Kind::invalidRuntimeConfig, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = decodeError(c.text);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.kind);
        // Every error carries non-empty text, and what() returns that same text.
        EXPECT_FALSE(error->text().empty());
        EXPECT_STREQ(error->what(), error->text().c_str());
        if (c.exactText) {
            EXPECT_EQ(error->text(), *c.exactText);
        }
    }
}

TEST(RuntimeConfigLoader, ResolvePrefersTheResolvedText) {
    const std::string resolved =
        R"({"id":"acme","display_name":"Remote","app_name":"App","window_title":"W",)"
        R"("header_title":"H","bundle_identifier":"com.acme","api_origin":"https://relay.acme.test"})";
    EXPECT_EQ(RuntimeConfigLoader::resolve(kSite, std::nullopt).displayName, "Acme");
    EXPECT_EQ(RuntimeConfigLoader::resolve(kSite, resolved).displayName, "Remote");
    // A resolved text that does not decode throws; resolve() does not fall back to the packaged
    // text in that case.
    EXPECT_THROW(RuntimeConfigLoader::resolve(kSite, std::string("{}")), RuntimeConfigLoaderError);
}

}  // namespace
}  // namespace kestrune
