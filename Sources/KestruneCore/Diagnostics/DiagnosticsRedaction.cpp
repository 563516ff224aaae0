#include "Diagnostics/DiagnosticsRedaction.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "Diagnostics/DiagnosticsModels.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune::DiagnosticsRedaction {

namespace {

constexpr std::string_view kAbsentMask = "-";
constexpr std::string_view kShortMask = "****";
constexpr std::string_view kMaskGap = "...";
constexpr std::string_view kRedactedHeader = "Authorization: Bearer [REDACTED]";
constexpr std::string_view kProxyValueSet = "<set>";

const Regex& authorizationHeader() {
    static const Regex pattern(R"(Authorization:\s*Bearer\s+\S+)", Regex::caseInsensitive);
    return pattern;
}

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) {
    return text.size() == lowerWord.size() && std::equal(text.begin(), text.end(), lowerWord.begin(),
                                                         [](char a, char b) { return asciiLower(a) == b; });
}

// Where the run of whitespace (or of anything else) that starts at `at` ends. Whitespace is the White_Space
// property, which is what the matcher's "\s" means.
std::size_t endOfRun(std::string_view text, std::size_t at, bool whitespace) {
    while (at < text.size()) {
        std::size_t next = at;
        if (Unicode::isWhitespaceOrNewline(Unicode::decodeNext(text, next)) != whitespace) {
            break;
        }
        at = next;
    }
    return at;
}

// Adds the user information's inner "@"s in encoded form, so a password holding "@" still parses and the
// host is what follows the last one.
std::string encodeInnerAtSigns(std::string_view value) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || value.substr(colon + 1, 2) != "//") {
        return std::string(value);
    }
    const std::size_t from = colon + 3;
    const std::string_view authority = value.substr(from, value.find_first_of("/?#", from) - from);
    const std::size_t lastAt = authority.rfind('@');
    if (lastAt == std::string_view::npos) {
        return std::string(value);
    }
    std::string result(value.substr(0, from));
    for (char c : authority.substr(0, lastAt)) {
        if (c == '@') {
            result += "%40";
        } else {
            result += c;
        }
    }
    result.append(value.substr(from + lastAt));
    return result;
}

}  // namespace

std::string redactSecret(const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) {
        return std::string(kAbsentMask);
    }
    const std::size_t count = Unicode::graphemeCount(*secret);
    if (count <= 4) {
        return std::string(kShortMask);
    }
    const std::size_t kept = count <= 8 ? 2 : 4;
    return Unicode::graphemePrefix(*secret, kept) + std::string(kMaskGap) +
           Unicode::graphemeSuffix(*secret, kept);
}

// Every pass works in place in the one result: growing fresh copies of a long log costs far more in new
// pages than the copying itself.
std::string sanitizeText(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    std::string result;
    result.reserve(text.size() + text.size() / 16 + 64);  // room for masks longer than their secrets
    result.append(text);
    for (const auto& secret : secrets) {
        if (secret && !secret->empty() && result.find(*secret) != std::string::npos) {
            detail::replaceAll(result, *secret, redactSecret(secret));
        }
    }
    detail::replaceFindings(result, detail::authorizationHeaders(result));
    return result;
}

std::vector<std::string> detectProxyEnvironment(
    const std::vector<std::pair<std::string, std::string>>& environment) {
    const auto& proxyNames = DiagnosticsConstants::proxyEnvironmentVariableNames();
    std::set<std::string, std::less<>> taken;
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        std::string lowered = Unicode::lowercased(name);
        if (value.empty() || !proxyNames.contains(lowered) || taken.contains(lowered)) {
            continue;
        }
        taken.insert(std::move(lowered));
        entries.push_back(name + "=" + redactProxyValue(value));
    }
    return entries;
}

std::string redactProxyValue(std::string_view value) {
    const auto components = UrlComponents::parse(encodeInnerAtSigns(value));
    if (!components || !components->scheme || components->scheme->empty() || !components->host ||
        components->host->empty()) {
        return std::string(kProxyValueSet);
    }
    std::string host = Unicode::lowercased(*components->host);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::string result = Unicode::lowercased(*components->scheme) + "://" + host;
    if (components->port) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, *components->port).ptr;
        result += ':';
        result.append(digits, end);
    }
    return result;
}

namespace detail {

namespace {

// Replaces the given stretches of `text` (sorted, not overlapping) in place: left to right where the text
// shrinks, right to left after growing it where it grows, so nothing is overwritten before it is moved.
template <typename Stretches>
void replaceInPlace(std::string& text, const Stretches& stretches) {
    if (stretches.empty()) {
        return;
    }
    std::size_t size = text.size();
    for (const auto& [begin, end, mark] : stretches) {
        size = size - (end - begin) + mark.size();
    }
    if (size <= text.size()) {
        std::size_t write = stretches.front().begin;
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            const auto& [begin, end, mark] = stretches[i];
            std::char_traits<char>::move(text.data() + write, mark.data(), mark.size());
            write += mark.size();
            const std::size_t next = i + 1 < stretches.size() ? stretches[i + 1].begin : text.size();
            std::char_traits<char>::move(text.data() + write, text.data() + end, next - end);
            write += next - end;
        }
        text.resize(size);
        return;
    }
    const std::size_t oldSize = text.size();
    text.resize(size);
    std::size_t write = size;
    std::size_t tail = oldSize;
    for (std::size_t i = stretches.size(); i-- > 0;) {
        const auto& [begin, end, mark] = stretches[i];
        write -= tail - end;
        std::char_traits<char>::move(text.data() + write, text.data() + end, tail - end);
        write -= mark.size();
        std::char_traits<char>::copy(text.data() + write, mark.data(), mark.size());
        tail = begin;
    }
}

struct Stretch {
    std::size_t begin;
    std::size_t end;
    std::string_view mark;
};

}  // namespace

void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    if (needle.empty()) {
        return;
    }
    std::vector<Stretch> stretches;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size())) {
        stretches.push_back({at, at + needle.size(), replacement});
    }
    replaceInPlace(text, stretches);
}

void replaceFindings(std::string& text, const std::vector<NewApiRedaction::Finding>& findings) {
    replaceInPlace(text, findings);
}

// The words of the header have no letter with a non-ASCII case variant, so a byte scan finds every place
// where a match can start, and the shape that follows ("Bearer" between blanks, then a token) says where it
// can end. The matcher then decides over that stretch alone: a long log costs one pass over its bytes, not
// a conversion of the whole text.
std::vector<NewApiRedaction::Finding> authorizationHeaders(std::string_view text) {
    constexpr std::string_view name = "authorization";
    constexpr std::string_view scheme = "bearer";
    std::vector<NewApiRedaction::Finding> findings;
    std::size_t matchedUpTo = 0;
    for (std::size_t colon = text.find(':', name.size()); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        const std::size_t start = colon - name.size();
        if (start < matchedUpTo || !equalsIgnoringAsciiCase(text.substr(start, name.size()), name)) {
            continue;
        }
        const std::size_t schemeStart = endOfRun(text, colon + 1, true);
        if (!equalsIgnoringAsciiCase(text.substr(schemeStart, scheme.size()), scheme)) {
            continue;
        }
        const std::size_t tokenStart = endOfRun(text, schemeStart + scheme.size(), true);
        const std::size_t tokenEnd = endOfRun(text, tokenStart, false);
        if (tokenStart == schemeStart + scheme.size() || tokenEnd == tokenStart) {
            continue;
        }
        try {
            const auto match = authorizationHeader().firstMatch(text.substr(start, tokenEnd - start));
            if (match && match->whole().begin == 0) {
                matchedUpTo = start + match->whole().end;
                findings.push_back({start, matchedUpTo, kRedactedHeader});
            }
        } catch (const RegexLimitError&) {
            // The matcher gave up: withhold everything from this header on rather than risk passing a token
            // through.
            findings.push_back({start, text.size(), kRedactedHeader});
            break;
        }
    }
    return findings;
}

std::string redactAuthorizationHeaders(std::string_view text) {
    std::string result(text);
    replaceFindings(result, authorizationHeaders(result));
    return result;
}

}  // namespace detail

}  // namespace kestrune::DiagnosticsRedaction
