#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Removal of API keys and given secrets from every text that leaves the account-service client, the
// installer's events and the debug report.
namespace kestrune::NewApiRedaction {

// Every API key (the key prefix followed by a run of ASCII letters, digits, ".", "_" or "-", wherever it
// starts, even inside a word) becomes the prefix followed by "[REDACTED]". Applying it twice changes
// nothing more.
std::string redactApiKeys(std::string_view text);
// The same as redactApiKeys; the installer engine's name for it.
std::string redactSecret(std::string_view text);

// A stretch of the original text that a caller's own rule hides (the debug report's bearer headers), and
// what it shows when its group is exactly this stretch.
struct Finding {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view mark;
};

// The one group replacement. Every occurrence of each secret (non-empty, case-sensitive, overlapping ones
// too), every API key and every finding is located in the original text; those that overlap are joined
// into a group, and each group is replaced as one mark: a group that is exactly one key shows as the key
// prefix followed by "[REDACTED]", one that is exactly one finding as that finding's mark, every other group
// as "[REDACTED]". So no piece of a secret survives and no secret can break a key or a finding apart.
// Marks already in the text ("[REDACTED]", "sk-[REDACTED]") are left whole: a secret found only inside one
// of them is not replaced again, while one that reaches beyond takes the mark into its group. `findings`
// are sorted by `begin` and do not overlap each other.
std::string redactGroups(std::string_view text, std::span<const std::string_view> secrets,
                         std::span<const Finding> findings = {});

// redactGroups with the present, non-empty secrets.
std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets);
std::string redactText(std::string_view text, const std::optional<std::string>& secret);

}  // namespace kestrune::NewApiRedaction
