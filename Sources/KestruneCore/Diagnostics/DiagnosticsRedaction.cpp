#include "Diagnostics/DiagnosticsRedaction.h"

#include <cctype>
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

// The header's name has no letter with a non-ASCII case variant, so an ASCII search finds every place
// where a header can start.
std::size_t findHeaderName(std::string_view text) {
    constexpr std::string_view name = "authorization:";
    for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < name.size() && std::tolower(static_cast<unsigned char>(text[at + i])) == name[i]) {
            ++i;
        }
        if (i == name.size()) {
            return at;
        }
    }
    return std::string_view::npos;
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

std::string sanitizeText(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    std::string result(text);
    for (const auto& secret : secrets) {
        if (secret && !secret->empty()) {
            detail::replaceAll(result, *secret, redactSecret(secret));
        }
    }
    return detail::redactAuthorizationHeaders(result);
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

void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    std::string result;
    std::size_t from = 0;
    for (std::size_t found = text.find(needle); found != std::string::npos; found = text.find(needle, from)) {
        result.append(text, from, found - from);
        result.append(replacement);
        from = found + needle.size();
    }
    if (from == 0) {
        return;
    }
    result.append(text, from, std::string::npos);
    text = std::move(result);
}


std::string redactAuthorizationHeaders(std::string_view text) {
    const std::size_t first = findHeaderName(text);
    if (first == std::string_view::npos) {
        return std::string(text);
    }
    try {
        return authorizationHeader().replaceAllLiteral(text, kRedactedHeader);
    } catch (const RegexLimitError&) {
        // The matcher gave up on a pathological text: withhold everything from the first header on rather
        // than risk passing a token through.
        return std::string(text.substr(0, first)) + std::string(kRedactedHeader);
    }
}

}  // namespace detail

}  // namespace kestrune::DiagnosticsRedaction
