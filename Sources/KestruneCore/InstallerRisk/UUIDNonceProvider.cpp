/*
 * Makes each nonce a random version-4 UUID string from libsodium's random bytes.
 */
#include "InstallerRisk/UUIDNonceProvider.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace kestrune {

std::string UUIDNonceProvider::nonce() const {
    if (sodium_init() < 0) {
        throw std::runtime_error("the secure random source is unavailable");
    }
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Forces the version and variant bits: a random byte 6 of 0xAB becomes 0x4B, and a byte 8 of
    // 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters
        // in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace kestrune
