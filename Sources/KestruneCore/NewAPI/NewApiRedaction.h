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
// Each present, non-empty secret in list order (sought in the text as earlier ones left it, untrimmed and
// case-sensitive) becomes "[REDACTED]"; then every API key as above.
std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets);
std::string redactText(std::string_view text, const std::optional<std::string>& secret);

}  // namespace kestrune::NewApiRedaction
