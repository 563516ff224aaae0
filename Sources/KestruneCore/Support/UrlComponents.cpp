/*
 * Splits a URI reference into the UrlComponents fields, puts them back together, and
 * percent-encodes or decodes bytes. parse takes parts off the text from the outside in: first the
 * scheme before a ':' that comes ahead of any '/', '?' or '#', then the fragment, then the query,
 * then a "//" authority handed to parseAuthority, and what remains is the path. Each part is
 * checked by isValidComponent against its own allowed-character predicate, but it is stored still
 * percent-encoded, so toString writes the parts back in order without re-encoding. The Url helpers
 * work on raw bytes and share the hex rules with the validators.
 */
#include "Support/UrlComponents.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

namespace kestrune {

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isUserInfoChar(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':';
}
bool isHostChar(char c) {
    return isUnreserved(c) || isSubDelimiter(c);
}
bool isPathChar(char c) {
    return isUnreserved(c) || isSubDelimiter(c) || c == ':' || c == '@' || c == '/';
}
bool isQueryChar(char c) {
    return isPathChar(c) || c == '?';
}

// Every byte is allowed where it stands or belongs to a complete percent escape.
template <typename Allowed>
bool isValidComponent(std::string_view text, Allowed allowed) {
    // An escape is stepped over as one unit, so "a%2Fb" passes. "%4" at the end fails because i +
    // 2 equals the size, and "%zz" fails the hex test.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    return true;
}

bool isValidScheme(std::string_view scheme) {
    // A scheme must start with a letter and continue with letters, digits, '+', '-' or '.'. So
    // "svn+ssh" passes, while "1x" and the empty text fail.
    if (scheme.empty() || !isAlpha(scheme.front())) {
        return false;
    }
    for (const char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

bool isValidIPLiteral(std::string_view literal) {
    // A leading 'v' selects the future-format literal: one or more hex digits, a dot, then at
    // least one unreserved, sub-delimiter or ':' character. "v1.x" passes; "v.x", "v1." and "vg.x"
    // fail.
    if (!literal.empty() && (literal.front() == 'v' || literal.front() == 'V')) {
        const std::size_t dot = literal.find('.');
        if (dot == std::string_view::npos || dot == 1 || dot + 1 == literal.size()) {
            return false;
        }
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHexDigit(literal[i])) {
                return false;
            }
        }
        for (std::size_t i = dot + 1; i < literal.size(); ++i) {
            if (!isUnreserved(literal[i]) && !isSubDelimiter(literal[i]) && literal[i] != ':') {
                return false;
            }
        }
        return true;
    }
    // Anything else must be an IPv6 address that inet_pton accepts. The std::string copy supplies
    // the terminating NUL that inet_pton needs, which a string_view slice of the authority lacks.
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(literal).c_str(), &address) == 1;
}

std::optional<int> parsePort(std::string_view digits) {
    int port = 0;
    // from_chars alone would accept a leading '-' and stop at the first non-digit, so the
    // end-pointer and first-character checks turn "-1" and "80x" into nullopt. Values too large
    // for int fail with an error code, and 65536 fails the range test. Leading zeros pass, so
    // "0080" gives 80. Callers pass only non-empty text, which front() needs.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || !isDigit(digits.front()) ||
        port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Splits "[userinfo@]host[:port]" into `components`; false when any part is malformed.
bool parseAuthority(std::string_view authority, UrlComponents& components) {
    // Only the first '@' ends the user information. A later '@' stays in the host part, where
    // isHostChar rejects it.
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!isValidComponent(userInfo, isUserInfoChar)) {
            return false;
        }
        // The user information splits at its first ':', so "a:b:c" gives user "a" and password
        // "b:c". "a:" gives an empty password rather than none.
        const std::size_t colon = userInfo.find(':');
        components.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) {
            components.password = std::string(userInfo.substr(colon + 1));
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    // The literal is the text between '[' and the first ']'. "[]" fails because inet_pton rejects
    // empty text. After ']' only nothing, or ':' and a port, may follow, so "[::1]x" fails.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || !isValidIPLiteral(authority.substr(1, close - 1))) {
            return false;
        }
        components.host = std::string(authority.substr(1, close - 1));
        components.hostIsIPLiteral = true;
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!isValidComponent(host, isHostChar)) {
            return false;
        }
        components.host = std::string(host);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    // An empty port text, from "host:" or "[::1]:", leaves port absent, and toString then writes
    // no ':'.
    if (!portText.empty()) {
        components.port = parsePort(portText);
        if (!components.port) {
            return false;
        }
    }
    return true;
}

std::string percentEncodeWhere(std::string_view text, std::string_view extraAllowed) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unreserved bytes always stay literal; extraAllowed can only widen that set.
        if (isUnreserved(c) || extraAllowed.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The cast keeps bytes 0x80 and above non-negative, so the shift and mask index kHex
            // within 0 to 15. A space becomes "%20" and byte 0xC3 becomes "%C3".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// Only reached after isHexDigit has accepted c, so 'b' and 'B' both give 11 and no other letters
// arrive.
int hexValue(char c) {
    if (isDigit(c)) {
        return c - '0';
    }
    return (c >= 'a' ? c - 'a' : c - 'A') + 10;
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    UrlComponents components;
    std::string_view rest = text;

    // In "mailto:a@b" the colon comes before any '/', '?' or '#', so "mailto" becomes the scheme.
    // In "a/b:c" it comes later and the text stays schemeless. With none of those three present,
    // find_first_of returns npos and any colon counts.
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos && colon < rest.find_first_of("/?#")) {
        // Without a valid scheme a colon here would sit in a first path segment, which RFC 3986 forbids.
        if (!isValidScheme(rest.substr(0, colon))) {
            return std::nullopt;
        }
        components.scheme = std::string(rest.substr(0, colon));
        rest.remove_prefix(colon + 1);
    }
    // The fragment is cut first because a '?' may stand inside it. A second '#' stays in the
    // fragment text and fails isQueryChar.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!isValidComponent(fragment, isQueryChar)) {
            return std::nullopt;
        }
        components.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    // With the fragment gone, the first '?' starts the query, which may hold further '?'
    // characters.
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!isValidComponent(query, isQueryChar)) {
            return std::nullopt;
        }
        components.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.starts_with("//")) {
        // With no '/' after "//", pathStart is npos, substr keeps everything to the end as the
        // authority, and the path becomes empty. "//h/p" gives authority "h" and path "/p".
        const std::size_t pathStart = rest.find('/', 2);
        if (!parseAuthority(rest.substr(2, pathStart - 2), components)) {
            return std::nullopt;
        }
        rest = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    }
    // The path is checked last, once scheme, fragment, query and authority have been removed from
    // rest.
    if (!isValidComponent(rest, isPathChar)) {
        return std::nullopt;
    }
    components.path = std::string(rest);
    return components;
}

std::string UrlComponents::toString() const {
    std::string out;
    if (scheme) {
        out += *scheme;
        out += ':';
    }
    // "//" is written whenever any authority field is set, including a host of "". So "///x"
    // parses and prints back unchanged, and a password without a user prints as ":pw@".
    if (host || user || password || port) {
        out += "//";
        if (user || password) {
            out += user.value_or("");
            if (password) {
                out += ':';
                out += *password;
            }
            out += '@';
        }
        if (hostIsIPLiteral) {
            out += '[';
            out += host.value_or("");
            out += ']';
        } else {
            out += host.value_or("");
        }
        if (port) {
            // Sixteen bytes hold any int in decimal, so to_chars cannot run out of room. Only the
            // digits up to result.ptr are appended.
            char digits[16] = {};
            const auto result = std::to_chars(digits, digits + sizeof digits, *port);
            out += ':';
            out.append(digits, result.ptr);
        }
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

namespace Url {

std::string percentEncodeComponent(std::string_view text) {
    return percentEncodeWhere(text, {});
}

std::string percentEncode(std::string_view text, std::string_view extraAllowed) {
    return percentEncodeWhere(text, extraAllowed);
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A '%' without two hex digits fails the whole decode instead of passing through. "%41"
        // gives 'A', and "%00" puts a NUL byte inside the result.
        if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
            return std::nullopt;
        }
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    return out;
}

}  // namespace Url

}  // namespace kestrune
