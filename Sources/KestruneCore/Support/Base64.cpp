#include "Support/Base64.h"

#include <sodium.h>

namespace kestrune::Base64 {

namespace {

std::string encodeVariant(std::string_view bytes, int variant) {
    // The encoded length counts the terminating NUL that libsodium writes.
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    text.resize(text.size() - 1);
    return text;
}

std::optional<std::string> decodeVariant(std::string_view text, int variant) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters to ignore and no end pointer: libsodium then refuses any text it does not consume
    // whole, and it refuses non-zero unused bits and wrong fill by itself.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, variant) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::string encode(std::string_view bytes) {
    return encodeVariant(bytes, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::string> decode(std::string_view text) {
    return decodeVariant(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string encodeURLNoPadding(std::string_view bytes) {
    return encodeVariant(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::optional<std::string> decodeURLNoPadding(std::string_view text) {
    return decodeVariant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace kestrune::Base64
