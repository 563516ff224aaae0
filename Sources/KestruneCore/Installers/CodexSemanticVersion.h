#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A Semantic Versioning 2.0.0 version of the Codex CLI. There is deliberately no equality: two versions
// are the same when neither precedes the other, so build metadata never makes them differ.
struct CodexSemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // empty when the version has none
    std::string text;  // trimmed, one leading "v" removed; pre-release and build metadata kept

    // A version with an optional leading lower-case "v", surrounded by any white space.
    static std::optional<CodexSemanticVersion> parseExact(std::string_view text);
    // What `codex --version` prints: the version alone, or after the word "codex" or "codex-cli".
    static std::optional<CodexSemanticVersion> parseInstalled(std::string_view output);
};

// Precedence: build metadata takes no part, and numeric pre-release identifiers are compared by length
// and then text, so identifiers of any length compare without overflow.
bool operator<(const CodexSemanticVersion& lhs, const CodexSemanticVersion& rhs);

}  // namespace kestrune
