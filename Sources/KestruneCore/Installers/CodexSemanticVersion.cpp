/*
 * Parses and orders semantic version strings as Codex reports them. parseExact accepts one version
 * with an optional leading "v", a dot-separated prerelease and build metadata. parseInstalled
 * first picks that version out of a `codex --version` style line. operator< orders by the three
 * core numbers and then by prerelease identifiers, ignoring build metadata and the stored text.
 */
#include "Installers/CodexSemanticVersion.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "Support/Unicode.h"

namespace kestrune {
namespace {

bool isASCIINumeric(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool hasLeadingZero(std::string_view numeric) {
    return numeric.size() > 1 && numeric.front() == '0';
}

// Keeps empty pieces: "a..b" gives "a", "", "b", and "" gives one empty piece, so callers can
// reject empty identifiers.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Identifiers may hold ASCII letters, digits and "-"; numeric ones like "01" are refused only when
// the flag is set, as it is for the prerelease but not for build metadata.
bool validIdentifiers(std::string_view text, bool rejectNumericLeadingZero) {
    for (const auto part : splitAll(text, '.')) {
        if (part.empty()) {
            return false;
        }
        for (const char c : part) {
            const bool allowed =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!allowed) {
                return false;
            }
        }
        if (rejectNumericLeadingZero && isASCIINumeric(part) && hasLeadingZero(part)) {
            return false;
        }
    }
    return true;
}

// "0" and "42" pass while "01" and "4a" fail; a number past the uint64 range makes from_chars
// report an error and also fails.
std::optional<std::uint64_t> coreNumber(std::string_view part) {
    if (!isASCIINumeric(part) || hasLeadingZero(part)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) {
        return std::nullopt;
    }
    return value;
}

bool equalsIgnoringASCIICase(std::string_view lhs, std::string_view rhs) {
    return std::equal(lhs.begin(), lhs.end(), rhs.begin(), rhs.end(), [](char a, char b) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(a) == lower(b);
    });
}

// Words separated by any White_Space code point, line breaks included.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> result;
    std::string current;
    for (const char32_t c : Unicode::toCodePoints(text)) {
        if (!Unicode::isWhitespaceOrNewline(c)) {
            current += Unicode::fromCodePoint(c);
        } else if (!current.empty()) {
            result.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        result.push_back(std::move(current));
    }
    return result;
}

}  // namespace

std::optional<CodexSemanticVersion> CodexSemanticVersion::parseExact(std::string_view input) {
    std::string text = Unicode::trimWhitespaceAndNewlines(input);
    // Only a lower-case "v" is stripped, and only once: "v1.2.3" parses, while "V1.2.3" and
    // "vv1.2.3" do not.
    if (!text.empty() && text.front() == 'v') {
        text.erase(0, 1);
    }
    if (text.empty()) {
        return std::nullopt;
    }

    std::string_view rest = text;
    // Build metadata is split off first so a "-" inside it, as in "1.0.0+a-b", is not taken as a
    // prerelease; it is checked, then dropped from the fields, though text keeps it.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        if (!validIdentifiers(rest.substr(plus + 1), false)) {
            return std::nullopt;
        }
        rest = rest.substr(0, plus);
    }

    CodexSemanticVersion version;
    // The first "-" starts the prerelease and later hyphens belong to it: "1.0.0-alpha-1" has the
    // single identifier "alpha-1".
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        const auto prerelease = rest.substr(dash + 1);
        if (!validIdentifiers(prerelease, true)) {
            return std::nullopt;
        }
        for (const auto identifier : splitAll(prerelease, '.')) {
            version.prerelease.emplace_back(identifier);
        }
        rest = rest.substr(0, dash);
    }

    const auto core = splitAll(rest, '.');
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = coreNumber(core[0]);
    const auto minor = coreNumber(core[1]);
    const auto patch = coreNumber(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    // text keeps the trimmed input without its "v": "v1.2.3-rc.1+b.5" gives 1, 2, 3, prerelease
    // "rc" and "1", and text "1.2.3-rc.1+b.5".
    version.text = std::move(text);
    return version;
}

std::optional<CodexSemanticVersion> CodexSemanticVersion::parseInstalled(std::string_view output) {
    // "codex-cli 0.46.0\n" gives two words and parses "0.46.0"; "0.46.0" alone parses directly;
    // three or more words are refused.
    const auto parts = words(output);
    if (parts.size() == 1) {
        return parseExact(parts[0]);
    }
    if (parts.size() == 2 &&
        (equalsIgnoringASCIICase(parts[0], "codex") || equalsIgnoringASCIICase(parts[0], "codex-cli"))) {
        return parseExact(parts[1]);
    }
    return std::nullopt;
}

bool operator<(const CodexSemanticVersion& lhs, const CodexSemanticVersion& rhs) {
    if (lhs.major != rhs.major) {
        return lhs.major < rhs.major;
    }
    if (lhs.minor != rhs.minor) {
        return lhs.minor < rhs.minor;
    }
    if (lhs.patch != rhs.patch) {
        return lhs.patch < rhs.patch;
    }
    // A release ranks above any prerelease of the same core, so 1.0.0-rc.1 < 1.0.0; two releases
    // with equal cores are not less either way.
    if (lhs.prerelease.empty()) {
        return false;
    }
    if (rhs.prerelease.empty()) {
        return true;
    }
    const std::size_t common = std::min(lhs.prerelease.size(), rhs.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::string& left = lhs.prerelease[i];
        const std::string& right = rhs.prerelease[i];
        if (left == right) {
            continue;
        }
        const bool leftNumeric = isASCIINumeric(left);
        const bool rightNumeric = isASCIINumeric(right);
        if (leftNumeric && rightNumeric) {
            // Numeric identifiers compare by length first, then by text, which is numeric order
            // for digits without leading zeros: "2" < "10".
            return left.size() != right.size() ? left.size() < right.size() : left < right;
        }
        if (leftNumeric != rightNumeric) {
            // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
            return leftNumeric;
        }
        // Plain byte order, so "Beta" < "alpha".
        return left < right;
    }
    // With equal leading identifiers the shorter list ranks lower: 1.0.0-alpha < 1.0.0-alpha.1.
    return lhs.prerelease.size() < rhs.prerelease.size();
}

}  // namespace kestrune
