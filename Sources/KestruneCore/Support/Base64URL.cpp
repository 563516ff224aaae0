/*
 * Decodes unpadded base64url by mapping "-" and "_" to the standard alphabet, restoring the "="
 * fill, and passing the result to the strict standard decoder. Encoding goes straight to the
 * URL-safe encoder.
 */
#include "Support/Base64URL.h"

#include <optional>
#include <utility>

#include "Support/Base64.h"

namespace kestrune {

const char* Base64URLError::what() const noexcept {
    switch (kind_) {
        case Kind::mustBeWithoutPadding:
            return "mustBeWithoutPadding";
        case Kind::notValidBase64URL:
            return "notValidBase64URL";
    }
    return "Base64URLError";
}

namespace Base64URL {

std::string decodeNoPadding(std::string_view text) {
    if (text.empty() || text.find('=') != std::string_view::npos) {
        throw Base64URLError(Base64URLError::Kind::mustBeWithoutPadding);
    }
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') {
            c = '+';
        } else if (c == '_') {
            c = '/';
        }
    }
    // A 6-character text gets two "=" to reach 8. A length with remainder 1, such as 5, gets three
    // "=", which the strict decoder refuses.
    if (standard.size() % 4 != 0) {
        standard.append(4 - standard.size() % 4, '=');
    }
    std::optional<std::string> bytes = Base64::decode(standard);
    if (!bytes) {
        throw Base64URLError(Base64URLError::Kind::notValidBase64URL);
    }
    return std::move(*bytes);
}

std::string encodeNoPadding(std::string_view bytes) {
    return Base64::encodeURLNoPadding(bytes);
}

}  // namespace Base64URL

}  // namespace kestrune
