#pragma once
#include <string>
#include <string_view>

namespace kestrune::NewApiConstants {

inline constexpr double defaultTimeoutSeconds = 20;
// The name of the API token the installation creates and looks for.
inline constexpr std::string_view installTokenName = "Kestrune";
inline constexpr std::string_view preferredTokenGroup = "default";
inline constexpr std::string_view sessionHeaderName = "New-API-User";
// What every API key becomes: the vendor's key prefix stays, so a reader still sees that a key stood there.
inline constexpr std::string_view apiKeyPrefix = "sk-";
inline constexpr std::string_view redactedApiKeyText = "sk-[REDACTED]";
inline constexpr std::string_view redactedSecretText = "[REDACTED]";

// The product user agent, read once on first use.
const std::string& userAgent();

}  // namespace kestrune::NewApiConstants
