#pragma once
#include "InstallerRisk/SealedBoxSealing.h"

namespace kestrune {

// libsodium's anonymous sealed box: an ephemeral X25519 key pair and XSalsa20-Poly1305. The sealed bytes
// are the message plus 48 (the ephemeral public key and the authenticator); nothing here can reopen them.
class LibsodiumSealedBox final : public SealedBoxSealing {
public:
    LibsodiumSealedBox() = default;
    // Throws SealedBoxError: invalidPublicKeyLength (not 32 bytes), initializationFailed, sealFailed.
    std::string seal(std::string_view message, std::string_view publicKey) const override;
};

}  // namespace kestrune
