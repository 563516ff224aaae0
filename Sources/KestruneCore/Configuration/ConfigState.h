#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Status codes of a config.toml summary. Every summary holds exactly one primary code first, optionally
// followed by `duplicates`.
struct ConfigStateCodes {
    static constexpr std::string_view ok = "CONFIG_OK";
    static constexpr std::string_view missing = "CONFIG_MISSING";
    static constexpr std::string_view notFile = "CONFIG_NOT_FILE";
    static constexpr std::string_view readFailed = "CONFIG_READ_FAILED";
    static constexpr std::string_view tomlInvalid = "CONFIG_TOML_INVALID";
    static constexpr std::string_view modelProviderMissing = "CONFIG_MODEL_PROVIDER_MISSING";
    static constexpr std::string_view providerMissing = "CONFIG_PROVIDER_MISSING";
    static constexpr std::string_view providerInvalid = "CONFIG_PROVIDER_INVALID";
    static constexpr std::string_view baseUrlMissing = "CONFIG_BASE_URL_MISSING";
    static constexpr std::string_view duplicates = "CONFIG_DUPLICATES";

    // "TOML_PARSER_UNAVAILABLE" is never produced here but stays fatal for readers of stored summaries.
    static constexpr std::array<std::string_view, 9> fatal = {
        missing,
        notFile,
        readFailed,
        tomlInvalid,
        "TOML_PARSER_UNAVAILABLE",
        modelProviderMissing,
        providerMissing,
        providerInvalid,
        baseUrlMissing,
    };

    static bool isFatal(std::string_view code);
};

// What config.toml holds, as far as pointing Codex at a provider is concerned.
struct ConfigState {
    std::optional<std::string> path;
    bool exists = false;
    bool isFile = false;
    std::vector<std::string> codes;
    std::vector<std::string> duplicateKeys;
    std::optional<std::string> model;
    std::optional<std::string> providerId;  // as written, blanks included
    std::optional<std::string> baseUrl;     // trailing "/" removed
    std::optional<std::string> error;

    // True when no code is fatal.
    bool ok() const;

    bool operator==(const ConfigState&) const = default;
};

}  // namespace kestrune
