/*
 * Builds the key-length error and names each error kind for logs; only that case keeps text of its
 * own, because the name embeds the rejected length.
 */
#include "InstallerRisk/SealedBoxSealing.h"

#include <charconv>

namespace kestrune {

SealedBoxError SealedBoxError::invalidPublicKeyLength(std::size_t length) {
    SealedBoxError error(Kind::invalidPublicKeyLength, length);
    // Twenty-four chars hold any size_t in decimal; a length of 31 gives
    // "invalidPublicKeyLength(31)", kept in the object so what() can return its pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, length).ptr;
    error.description_ = "invalidPublicKeyLength(" + std::string(digits, end) + ")";
    return error;
}

const char* SealedBoxError::what() const noexcept {
    switch (kind_) {
        case Kind::invalidPublicKeyLength:
            return description_.c_str();
        case Kind::initializationFailed:
            return "initializationFailed";
        case Kind::sealFailed:
            return "sealFailed";
        case Kind::sodiumUnavailable:
            return "sodiumUnavailable";
    }
    // Reached only for a kind value outside the enumerators.
    return "SealedBoxError";
}

}  // namespace kestrune
