#pragma once
#include <cstddef>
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
// An answer body beyond this is not read on: a misbehaving service cannot make the client hold more.
inline constexpr std::size_t maxResponseBodyBytes = 8 * 1024 * 1024;
// Characters of an error message kept before the clip marker; an error page can be megabytes long.
inline constexpr std::size_t maxErrorMessageLength = 2000;

// The product user agent, read once on first use.
const std::string& userAgent();

}  // namespace kestrune::NewApiConstants
