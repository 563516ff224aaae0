#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::UserAgent {

struct Texts {
    std::string version;
    std::string displayVersion;
    std::string product;
    std::string remoteConfig;

    bool operator==(const Texts&) const = default;
};

// The four texts for the given Info values (std::nullopt: the key is missing). Each value is trimmed of
// whitespace and line breaks; a blank one counts as missing.
Texts textsFor(const std::optional<std::string_view>& bundleShortVersionString,
               const std::optional<std::string_view>& buildDisplayVersion);

// The process's texts, from the build's Info values, computed once on first use (from any thread).
const std::string& version();         // "1.0.0" when the build has none
const std::string& displayVersion();  // version() when the build has none
const std::string& product();         // "Kestrune/" + version()
const std::string& remoteConfig();    // product() + " remote-config"

}  // namespace kestrune::UserAgent
