#pragma once
#include <string_view>

#include "RemoteConfig/RSASignatureVerifying.h"

namespace kestrune {

// libcrypto's EVP interface. The key is read as a SubjectPublicKeyInfo, else as a PKCS#1 RSAPublicKey; a
// key with a modulus under 2048 bits is refused.
class OpenSslRsaSignatureVerifier final : public RSASignatureVerifying {
public:
    bool verifyRS256(std::string_view spkiDER, std::string_view signature,
                     std::string_view message) const override;
};

}  // namespace kestrune
