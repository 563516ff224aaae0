/*
 * Verifies RS256 signatures with libcrypto. The DER key must parse completely, as
 * SubjectPublicKeyInfo or else as PKCS#1 RSAPublicKey. It must be RSA with a modulus of at least
 * 256 bytes. A SHA-256 digest-verify with PKCS#1 v1.5 padding then checks the signature. Keys and
 * digest contexts sit in unique_ptrs that call the library's free functions, so each early return
 * releases them. A failed check also empties the thread's error queue.
 */
#include "RemoteConfig/OpenSslRsaSignatureVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace kestrune {

namespace {

// For an RSA key EVP_PKEY_get_size is the modulus length in bytes, so 256 means 2048 bits.
constexpr int kMinimumModulusBytes = 256;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Bytes after the key's structure mean the DER is not one well-formed key; refuse rather than guess.
PkeyPtr parseWhole(std::string_view der, bool subjectPublicKeyInfo) {
    // d2i moves the cursor past what it consumed. For a 300-byte input whose key takes 298 bytes,
    // the cursor ends at begin+298, not begin+300, and the input is refused.
    const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* cursor = begin;
    const auto length = static_cast<long>(der.size());
    PkeyPtr key(subjectPublicKeyInfo ? d2i_PUBKEY(nullptr, &cursor, length)
                                     : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length));
    if (!key || cursor != begin + der.size()) {
        return nullptr;
    }
    return key;
}

PkeyPtr parseRsaPublicKey(std::string_view der) {
    PkeyPtr key = parseWhole(der, true);
    if (!key) {
        // parseWhole starts its cursor again, so the PKCS#1 attempt also reads from the first
        // byte.
        key = parseWhole(der, false);
    }
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA ||
        EVP_PKEY_get_size(key.get()) < kMinimumModulusBytes) {
        return nullptr;
    }
    return key;
}

bool verify(std::string_view der, std::string_view signature, std::string_view message) {
    // An empty key or signature gives false before libcrypto is called.
    if (der.empty() || signature.empty()) {
        return false;
    }
    const PkeyPtr key = parseRsaPublicKey(der);
    if (!key) {
        return false;
    }
    const MdCtxPtr context(EVP_MD_CTX_new());
    EVP_PKEY_CTX* keyContext = nullptr;  // owned by the digest context
    if (!context || EVP_DigestVerifyInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    // Only 1 is a valid signature; 0 and negative error codes both give false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace

bool OpenSslRsaSignatureVerifier::verifyRS256(std::string_view spkiDER, std::string_view signature,
                                              std::string_view message) const {
    const bool valid = verify(spkiDER, signature, message);
    if (!valid) {
        // The queue is per thread; leaving entries behind would mislead the next libcrypto user on it.
        ERR_clear_error();
    }
    return valid;
}

}  // namespace kestrune
