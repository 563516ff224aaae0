/*
 * Seals one message to a recipient's public key with libsodium, checking the key length before
 * initialising the library and turning each failure into its SealedBoxError case.
 */
#include "InstallerRisk/LibsodiumSealedBox.h"

#include <sodium.h>

namespace kestrune {

std::string LibsodiumSealedBox::seal(std::string_view message, std::string_view publicKey) const {
    if (publicKey.size() != crypto_box_publickeybytes()) {
        throw SealedBoxError::invalidPublicKeyLength(publicKey.size());
    }
    // 0 (first initialization) and 1 (already done) both go on.
    if (sodium_init() < 0) {
        throw SealedBoxError::initializationFailed();
    }
    // The output is the fixed seal overhead plus the message, so a 100-byte message gives 148
    // sealed bytes.
    std::string sealed(crypto_box_sealbytes() + message.size(), '\0');
    if (crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                        reinterpret_cast<const unsigned char*>(publicKey.data())) != 0) {
        throw SealedBoxError::sealFailed();
    }
    return sealed;
}

}  // namespace kestrune
