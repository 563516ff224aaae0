#pragma once
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSONValue.h"

namespace kestrune {

// Why a site object did not decode. The loader tells these apart: a missing key is reported by its name,
// the other kinds by their description.
class RuntimeConfigDecodingError : public std::exception {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    RuntimeConfigDecodingError(Kind kind, std::string key, std::string description);

    Kind kind() const { return kind_; }
    // The JSON key at fault; empty when the fault is the whole text or value.
    const std::string& key() const { return key_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Kind kind_;
    std::string key_;
    std::string description_;
};

// The site configuration that makes one build belong to one relay service.
struct RuntimeConfig {
    std::string id;
    std::string displayName;
    std::string appName;
    std::string windowTitle;
    std::string headerTitle;
    std::string subtitle;
    std::string bundleIdentifier;
    std::string apiOrigin;
    std::vector<std::string> remoteConfigUrls;
    std::optional<std::string> installerRiskPublicKeyBase64;
    std::optional<std::string> installerRiskPublicKeyId;
    std::optional<std::string> installerVersion;

    bool operator==(const RuntimeConfig&) const = default;

    // Reads the keys in field order and throws RuntimeConfigDecodingError for the first one that is
    // missing, null where required, or of the wrong kind. Other keys are ignored; nothing is trimmed.
    static RuntimeConfig fromJSON(const JSONValue& json);
    // As fromJSON; text that is not JSON throws the dataCorrupted kind.
    static RuntimeConfig fromJSONText(std::string_view text);

    // The first nine fields always, the last three only when present.
    JSONValue toJSON() const;
};

}  // namespace kestrune
