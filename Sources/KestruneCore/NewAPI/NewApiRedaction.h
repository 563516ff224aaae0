#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Removal of API keys and given secrets from every text that leaves the account-service client.
namespace kestrune::NewApiRedaction {

// Every API key (the key prefix followed by a run of ASCII letters, digits, ".", "_" or "-", wherever it
// starts, even inside a word) becomes the prefix followed by "[REDACTED]". Applying it twice changes
// nothing more.
std::string redactApiKeys(std::string_view text);
// The same as redactApiKeys; the installer engine's name for it.
std::string redactSecret(std::string_view text);
// Every occurrence of each present, non-empty secret (untrimmed, case-sensitive) becomes "[REDACTED]", and
// every API key as above. Occurrences and keys that overlap become one "[REDACTED]", so no part of a
// secret or of a key survives.
std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets);
std::string redactText(std::string_view text, const std::optional<std::string>& secret);

}  // namespace kestrune::NewApiRedaction
