#pragma once
#include <string_view>

namespace kestrune {

// Checks an RSASSA-PKCS1-v1_5 signature over the SHA-256 digest of a message. Never throws: any fault,
// an unusable key included, is a false result.
class RSASignatureVerifying {
public:
    virtual ~RSASignatureVerifying() = default;
    virtual bool verifyRS256(std::string_view spkiDER, std::string_view signature,
                             std::string_view message) const = 0;
};

}  // namespace kestrune
