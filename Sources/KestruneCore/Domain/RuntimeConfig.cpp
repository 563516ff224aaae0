/*
 * Decodes a site configuration from JSON and writes it back. A private Reader wraps the top-level
 * object and fetches each key as a required string, an optional string or an optional string list.
 * The Reader turns every fault into a RuntimeConfigDecodingError whose kind and message say what
 * was wrong. fromJSON asks for the keys one after another, so the first bad key decides the error.
 * fromJSONText parses the text first and wraps any parse error, and toJSON writes the same key
 * names back.
 */
#include "Domain/RuntimeConfig.h"

#include <utility>

#include "Support/PythonJSON.h"

namespace kestrune {

namespace {

namespace Keys {
// Decoding and encoding share these names, so renaming a key changes both directions at once.
inline constexpr std::string_view id = "id";
inline constexpr std::string_view displayName = "display_name";
inline constexpr std::string_view appName = "app_name";
inline constexpr std::string_view windowTitle = "window_title";
inline constexpr std::string_view headerTitle = "header_title";
inline constexpr std::string_view subtitle = "subtitle";
inline constexpr std::string_view bundleIdentifier = "bundle_identifier";
inline constexpr std::string_view apiOrigin = "api_origin";
inline constexpr std::string_view remoteConfigUrls = "remote_config_urls";
inline constexpr std::string_view installerRiskPublicKeyBase64 = "installer_risk_public_key_base64";
inline constexpr std::string_view installerRiskPublicKeyId = "installer_risk_public_key_id";
inline constexpr std::string_view installerVersion = "installer_version";
}  // namespace Keys

// Gives the kind with its article for error messages; for example, a number value prints "a
// number". The text "a value" covers any kind outside the six.
std::string kindName(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::object:
            return "an object";
        case JSONValue::Kind::array:
            return "an array";
        case JSONValue::Kind::string:
            return "a string";
        case JSONValue::Kind::number:
            return "a number";
        case JSONValue::Kind::boolean:
            return "a Boolean";
        case JSONValue::Kind::null:
            return "null";
    }
    return "a value";
}

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Borrows the object members of one JSONValue, so that value must outlive the Reader. Here the
// Reader lives only inside fromJSON.
class Reader {
public:
    // A top level that is not an object, such as an array, fails at once as typeMismatch with an
    // empty key, before any key is read.
    explicit Reader(const JSONValue& json) : members_(json.objectValue()) {
        if (members_ == nullptr) {
            throw RuntimeConfigDecodingError(RuntimeConfigDecodingError::Kind::typeMismatch, "",
                                             "expected an object but found " + kindName(json));
        }
    }

    // Tells three faults apart: a missing key is keyNotFound, a null value is valueNotFound, and a
    // non-string is typeMismatch. For example, {"id": null} gives valueNotFound with the key "id".
    std::string required(std::string_view key) const {
        const JSONValue* value = present(key);
        if (value == nullptr) {
            // present() returns null for both a missing key and a null value, so the key is looked
            // up again to choose between the two errors.
            if ((*members_).count(std::string(key)) == 0) {
                throw RuntimeConfigDecodingError(RuntimeConfigDecodingError::Kind::keyNotFound,
                                                 std::string(key), "no value for key " + quoted(key));
            }
            throw RuntimeConfigDecodingError(RuntimeConfigDecodingError::Kind::valueNotFound,
                                             std::string(key),
                                             "expected a string for key " + quoted(key) + " but found null");
        }
        return text(key, *value);
    }

    // A missing key and a null value both give nullopt. A present value must still be a string.
    std::optional<std::string> optional(std::string_view key) const {
        const JSONValue* value = present(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        return text(key, *value);
    }

    // A missing or null key gives an empty list. A non-array, or any non-string element, throws
    // typeMismatch; for ["a", 2] the message names index 1 and "a number".
    std::vector<std::string> optionalTexts(std::string_view key) const {
        const JSONValue* value = present(key);
        if (value == nullptr) {
            return {};
        }
        const auto* elements = value->arrayValue();
        if (elements == nullptr) {
            throw mismatch(key, "expected an array of strings for key " + quoted(key) + " but found " +
                                    kindName(*value));
        }
        std::vector<std::string> texts;
        texts.reserve(elements->size());
        for (std::size_t i = 0; i < elements->size(); ++i) {
            const auto* element = (*elements)[i].stringValue();
            if (element == nullptr) {
                throw mismatch(key, "expected a string at index " + std::to_string(i) + " of key " +
                                        quoted(key) + " but found " + kindName((*elements)[i]));
            }
            texts.push_back(*element);
        }
        return texts;
    }

private:
    // The value under `key`, or nothing when the key is missing or null.
    const JSONValue* present(std::string_view key) const {
        const auto found = members_->find(std::string(key));
        if (found == members_->end() || found->second.isNull()) {
            return nullptr;
        }
        return &found->second;
    }

    // Returned rather than thrown, so each caller throws it at its own site.
    static RuntimeConfigDecodingError mismatch(std::string_view key, std::string description) {
        return RuntimeConfigDecodingError(RuntimeConfigDecodingError::Kind::typeMismatch, std::string(key),
                                          std::move(description));
    }

    // Empty strings pass; nothing is trimmed or checked beyond being a string.
    static std::string text(std::string_view key, const JSONValue& value) {
        const auto* string = value.stringValue();
        if (string == nullptr) {
            throw mismatch(key, "expected a string for key " + quoted(key) + " but found " + kindName(value));
        }
        return *string;
    }

    // Never null after construction, because it points into the JSONValue given to the
    // constructor.
    const JSONValue::Object* members_;
};

}  // namespace

RuntimeConfigDecodingError::RuntimeConfigDecodingError(Kind kind, std::string key, std::string description)
    : kind_(kind), key_(std::move(key)), description_(std::move(description)) {}

// Keys are read in field order, and the first failure stops decoding. So {"id": 1} reports the
// type of id, not the missing display_name.
RuntimeConfig RuntimeConfig::fromJSON(const JSONValue& json) {
    const Reader reader(json);
    RuntimeConfig config;
    config.id = reader.required(Keys::id);
    config.displayName = reader.required(Keys::displayName);
    config.appName = reader.required(Keys::appName);
    config.windowTitle = reader.required(Keys::windowTitle);
    config.headerTitle = reader.required(Keys::headerTitle);
    // subtitle is the only optional text that falls back to an empty string, so a missing subtitle
    // and "" decode alike.
    config.subtitle = reader.optional(Keys::subtitle).value_or("");
    config.bundleIdentifier = reader.required(Keys::bundleIdentifier);
    config.apiOrigin = reader.required(Keys::apiOrigin);
    config.remoteConfigUrls = reader.optionalTexts(Keys::remoteConfigUrls);
    config.installerRiskPublicKeyBase64 = reader.optional(Keys::installerRiskPublicKeyBase64);
    config.installerRiskPublicKeyId = reader.optional(Keys::installerRiskPublicKeyId);
    config.installerVersion = reader.optional(Keys::installerVersion);
    return config;
}

// The parse error is caught and rewrapped as dataCorrupted with an empty key. Errors raised by
// fromJSON itself pass through unchanged.
RuntimeConfig RuntimeConfig::fromJSONText(std::string_view text) {
    JSONValue json;
    try {
        json = PythonJSON::parse(text);
    } catch (const PythonJSONError& error) {
        throw RuntimeConfigDecodingError(RuntimeConfigDecodingError::Kind::dataCorrupted, "",
                                         std::string("the data is not valid JSON: ") + error.what());
    }
    return fromJSON(json);
}

// subtitle and remote_config_urls are always written, even when empty, and the three optional keys
// only when present. Decoding the output therefore gives back an equal config.
JSONValue RuntimeConfig::toJSON() const {
    JSONValue::Object members;
    const auto put = [&members](std::string_view key, const std::string& text) {
        members.emplace(std::string(key), JSONValue::string(text));
    };
    put(Keys::id, id);
    put(Keys::displayName, displayName);
    put(Keys::appName, appName);
    put(Keys::windowTitle, windowTitle);
    put(Keys::headerTitle, headerTitle);
    put(Keys::subtitle, subtitle);
    put(Keys::bundleIdentifier, bundleIdentifier);
    put(Keys::apiOrigin, apiOrigin);
    JSONValue::Array urls;
    urls.reserve(remoteConfigUrls.size());
    for (const auto& url : remoteConfigUrls) {
        urls.push_back(JSONValue::string(url));
    }
    // Written through emplace directly because put only takes strings.
    members.emplace(std::string(Keys::remoteConfigUrls), JSONValue::array(std::move(urls)));
    if (installerRiskPublicKeyBase64) {
        put(Keys::installerRiskPublicKeyBase64, *installerRiskPublicKeyBase64);
    }
    if (installerRiskPublicKeyId) {
        put(Keys::installerRiskPublicKeyId, *installerRiskPublicKeyId);
    }
    if (installerVersion) {
        put(Keys::installerVersion, *installerVersion);
    }
    return JSONValue::object(std::move(members));
}

}  // namespace kestrune
