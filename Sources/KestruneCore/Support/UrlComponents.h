#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// RFC 3986 split of a URI reference. Components keep their percent-encoded form as written.
struct UrlComponents {
    std::optional<std::string> scheme;    // as written (compare case-insensitively)
    std::optional<std::string> user;      // user information before ':' (absent without '@')
    std::optional<std::string> password;  // after ':' in the user information
    std::optional<std::string> host;      // without brackets for an IP literal; absent without "//"
    bool hostIsIPLiteral = false;         // written as "[...]"
    std::optional<int> port;              // absent when not written ("host:" gives absent too)
    std::string path;
    std::optional<std::string> query;     // without '?'
    std::optional<std::string> fragment;  // without '#'

    // std::nullopt for malformed input: bad scheme, unclosed or invalid "[", a port that is not 0-65535
    // digits, a stray '%' not followed by two hex digits, or any character the component it stands in
    // does not allow (a space, a control character, a non-ASCII byte, a second '@' or '#', ...).
    static std::optional<UrlComponents> parse(std::string_view text);
    // Reassembles the reference.
    std::string toString() const;

    bool operator==(const UrlComponents&) const = default;
};

namespace Url {
// Percent-encodes every byte outside the unreserved set (ALPHA DIGIT - . _ ~) with upper-case hex digits:
// safe for a query value.
std::string percentEncodeComponent(std::string_view text);
// Percent-encodes bytes outside unreserved and `extraAllowed`.
std::string percentEncode(std::string_view text, std::string_view extraAllowed);
// std::nullopt when a '%' is not followed by two hex digits. The result is bytes, not checked as UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
}  // namespace Url

}  // namespace kestrune
