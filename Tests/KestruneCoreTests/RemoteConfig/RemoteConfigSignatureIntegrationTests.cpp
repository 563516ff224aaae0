/*
 * Tests the remote-config signature path against real OpenSSL keys and signatures instead of a
 * fake. Helpers generate keys, sign with SHA-256 through the EVP digest-sign API, and export a key
 * as SubjectPublicKeyInfo DER, bare PKCS#1 DER, or a JWK made of base64url modulus and exponent.
 * The fixture creates 2048, 3072 and 1024-bit RSA keys once per suite, and every test shares them.
 * Each test gets its own OpenSslRsaSignatureVerifier. The tests check that DER::rsaPublicKeySPKI
 * matches OpenSSL's encoding, that real signatures pass while altered ones fail, and that unusable
 * input is refused with an empty OpenSSL error queue.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "Domain/WallClock.h"
#include "RemoteConfig/OpenSslRsaSignatureVerifier.h"
#include "RemoteConfig/RemoteConfigVerifier.h"
#include "Support/Base64URL.h"
#include "Support/DER.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

// Lets std::unique_ptr release keys with EVP_PKEY_free.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Turns a failed OpenSSL return code into an exception. A setup step that fails then ends the test
// under that step's name, instead of the test going on with a null key or context.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// For EVP_PKEY_RSA the context gets rsaBits. For any other type it is given the P-256 curve and
// rsaBits is ignored, so callers pass 0 for EC keys.
PkeyPtr generateKey(int type, int rsaBits) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(type, nullptr),
                                                                        EVP_PKEY_CTX_free);
    require(context && EVP_PKEY_keygen_init(context.get()) == 1, "keygen init");
    if (type == EVP_PKEY_RSA) {
        require(EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), rsaBits) == 1, "keygen bits");
    } else {
        require(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) == 1, "curve");
    }
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_keygen allocates the key, and the returned PkeyPtr becomes its owner.
    require(EVP_PKEY_keygen(context.get(), &key) == 1, "keygen");
    return PkeyPtr(key);
}

// Calls EVP_DigestSign twice. The first call, with a null buffer, only reports an upper bound for
// the size. The second call writes the signature and may lower length.
std::string sign(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    require(context && EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1,
            "sign init");
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t length = 0;
    require(EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) == 1, "sign size");
    std::string signature(length, '\0');
    require(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                           message.size()) == 1,
            "sign");
    // Trims the string to the length that was actually written.
    signature.resize(length);
    return signature;
}

// Returns a key parameter as minimal big-endian bytes, sized by BN_num_bytes, and frees the BIGNUM
// that OpenSSL allocated. For example, the usual exponent 65537 comes out as the three bytes 01 00
// 01.
std::string bigNumberParam(EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    require(EVP_PKEY_get_bn_param(key, name, &number) == 1, "key parameter");
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(number);
    return bytes;
}

// Encode is an i2d-style function. Passing a pointer to null makes OpenSSL allocate the output
// buffer, which is copied into the string and released with OPENSSL_free. A length of zero or less
// counts as failure.
template <int (*Encode)(const EVP_PKEY*, unsigned char**)>
std::string encoded(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int length = Encode(key, &der);
    require(length > 0, "encode key");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// What OpenSSL itself writes: SubjectPublicKeyInfo and the bare PKCS#1 RSAPublicKey.
std::string spkiOf(EVP_PKEY* key) {
    return encoded<i2d_PUBKEY>(key);
}
// Bare PKCS#1 RSAPublicKey DER, without the algorithm wrapper that SPKI adds.
std::string pkcs1Of(EVP_PKEY* key) {
    return encoded<i2d_PublicKey>(key);
}

// Builds the JWK that RemoteConfigVerifier takes: kty "RSA", with n and e as unpadded base64url of
// the raw big-endian bytes.
RsaPublicJwk jwkOf(EVP_PKEY* key) {
    return {"RSA", Base64URL::encodeNoPadding(bigNumberParam(key, OSSL_PKEY_PARAM_RSA_N)),
            Base64URL::encodeNoPadding(bigNumberParam(key, OSSL_PKEY_PARAM_RSA_E))};
}

class RemoteConfigSignature : public testing::Test {
protected:
    // release() hands ownership to the static raw pointers, which TearDownTestSuite frees once
    // after the last test.
    static void SetUpTestSuite() {
        rsa2048 = generateKey(EVP_PKEY_RSA, 2048).release();
        rsa3072 = generateKey(EVP_PKEY_RSA, 3072).release();
        rsa1024 = generateKey(EVP_PKEY_RSA, 1024).release();
    }
    static void TearDownTestSuite() {
        for (EVP_PKEY* key : {rsa2048, rsa3072, rsa1024}) {
            EVP_PKEY_free(key);
        }
    }

    static inline EVP_PKEY* rsa2048 = nullptr;
    static inline EVP_PKEY* rsa3072 = nullptr;
    static inline EVP_PKEY* rsa1024 = nullptr;
    OpenSslRsaSignatureVerifier verifier;
};

// The SPKI that DER::rsaPublicKeySPKI builds from raw n and e must equal OpenSSL's i2d_PUBKEY
// output byte for byte. This is checked for every size, including the 1024-bit key that
// verification refuses.
TEST_F(RemoteConfigSignature, WrittenKeyEqualsOpenSslEncoding) {
    for (EVP_PKEY* key : {rsa2048, rsa3072, rsa1024}) {
        SCOPED_TRACE(EVP_PKEY_get_bits(key));
        EXPECT_EQ(DER::rsaPublicKeySPKI(bigNumberParam(key, OSSL_PKEY_PARAM_RSA_N),
                                        bigNumberParam(key, OSSL_PKEY_PARAM_RSA_E)),
                  spkiOf(key));
    }
}

// Only the 2048 and 3072-bit keys are used here, because the 1024-bit key is refused before any
// signature check.
TEST_F(RemoteConfigSignature, RealSignatureVerifiesThroughTheJwk) {
    const std::string message = "{\"version\":1}";
    for (EVP_PKEY* key : {rsa2048, rsa3072}) {
        SCOPED_TRACE(EVP_PKEY_get_bits(key));
        const std::string signature = sign(key, message);
        EXPECT_TRUE(RemoteConfigVerifier::verifyRS256Signature(message, signature, jwkOf(key), verifier));

        std::string tampered = message;
        // Flips the low bit of the character at index 3, which turns "version" into "vdrsion".
        tampered[3] ^= 0x01;
        EXPECT_FALSE(RemoteConfigVerifier::verifyRS256Signature(tampered, signature, jwkOf(key), verifier));
        std::string badSignature = signature;
        // Corrupts the last byte of an otherwise valid signature.
        badSignature.back() ^= 0x01;
        EXPECT_FALSE(RemoteConfigVerifier::verifyRS256Signature(message, badSignature, jwkOf(key), verifier));
    }
    // A signature by another key of the same size.
    const PkeyPtr other = generateKey(EVP_PKEY_RSA, 2048);
    EXPECT_FALSE(RemoteConfigVerifier::verifyRS256Signature(message, sign(other.get(), message),
                                                            jwkOf(rsa2048), verifier));
}

// verifyRS256 accepts both SPKI and bare PKCS#1 key DER. The last check shows that the PKCS#1 path
// still compares the signature against the message.
TEST_F(RemoteConfigSignature, SystemVerifierReadsBothKeyForms) {
    const std::string message = "payload";
    const std::string signature = sign(rsa3072, message);
    EXPECT_TRUE(verifier.verifyRS256(spkiOf(rsa3072), signature, message));
    EXPECT_TRUE(verifier.verifyRS256(pkcs1Of(rsa3072), signature, message));
    EXPECT_FALSE(verifier.verifyRS256(pkcs1Of(rsa3072), signature, "payloaD"));
}

// Every case must give false rather than throw, and must leave nothing on the OpenSSL error queue.
// Clearing the queue first keeps errors from earlier calls from being blamed on this one.
TEST_F(RemoteConfigSignature, SystemVerifierRefusesUnusableKeysAndLeavesNoErrors) {
    const std::string message = "payload";
    // An EC key, used below to show that a key which is not RSA is refused.
    const PkeyPtr ecKey = generateKey(EVP_PKEY_EC, 0);
    struct Case {
        const char* name;
        std::string key;
        std::string signature;
    };
    // The 1024-bit key is refused even with its own valid signature. The other cases cover a key
    // of the wrong type, malformed key bytes with extra, missing or no data, and signatures that
    // are empty or one byte short.
    const Case cases[] = {
        {"1024-bit key with its own valid signature", spkiOf(rsa1024), sign(rsa1024, message)},
        {"1024-bit PKCS#1 key", pkcs1Of(rsa1024), sign(rsa1024, message)},
        {"EC key", spkiOf(ecKey.get()), sign(rsa2048, message)},
        {"empty key", "", sign(rsa2048, message)},
        {"garbage key", "\x30\x03\x02\x01\x01", sign(rsa2048, message)},
        {"trailing byte after the key", spkiOf(rsa2048) + '\0', sign(rsa2048, message)},
        {"truncated key", spkiOf(rsa2048).substr(0, 100), sign(rsa2048, message)},
        {"empty signature", spkiOf(rsa2048), ""},
        {"short signature", spkiOf(rsa2048), sign(rsa2048, message).substr(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        EXPECT_FALSE(verifier.verifyRS256(c.key, c.signature, message));
        // Zero means the verifier either queued no errors or cleared the ones it caused.
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

// A whole envelope signed by a real key, checked through the JWK, the written key and libcrypto.
TEST_F(RemoteConfigSignature, SignedEnvelopeRoundTrip) {
    // The raw payload text has blanks after colons and commas. The signature covers these exact
    // bytes.
    const std::string payload =
        R"({"version": 1, "site_id": "demo", "config_version": 2, "site": null, "template_toml": "x = 1\n",)"
        R"( "diagnostics": {"lines": ["a"]}, "installer": {}, "expires_at": null})";
    // Builds the envelope object that verify reads, with the payload and signature as unpadded
    // base64url.
    const auto envelopeFor = [](const std::string& payloadBytes, const std::string& signature) {
        return JSONValue::object({
            {"format", JSONValue::string("zandrel-remote-config-signed-v1")},
            {"alg", JSONValue::string("RS256")},
            {"key_id", JSONValue::string("site-key")},
            {"payload", JSONValue::string(Base64URL::encodeNoPadding(payloadBytes))},
            {"signature", JSONValue::string(Base64URL::encodeNoPadding(signature))},
        });
    };
    // Returns "accepted" or the rejection reason. It passes a null packaged site, site id "demo",
    // no minimum version and a single trusted key "site-key". The payload's expires_at is null, so
    // the clock value makes no difference.
    const auto reasonFor = [&](const JSONValue& envelope, EVP_PKEY* trusted) {
        try {
            RemoteConfigVerifier::verify(envelope, JSONValue::null(), "demo", std::nullopt,
                                         {{"site-key", jwkOf(trusted)}},
                                         FixedWallClock(std::chrono::system_clock::now()), verifier);
            return std::string("accepted");
        } catch (const InvalidRemoteConfigError& error) {
            return error.reason();
        }
    };

    const std::string signature = sign(rsa3072, payload);
    EXPECT_EQ(reasonFor(envelopeFor(payload, signature), rsa3072), "accepted");

    // The same value written another way is not what was signed.
    const std::string reserialised = PythonJSON::dumpsCanonical(PythonJSON::parse(payload));
    // Guards the next check: if canonical serialisation gave back the same bytes, the
    // re-serialised case would prove nothing.
    ASSERT_NE(reserialised, payload);
    EXPECT_EQ(reasonFor(envelopeFor(reserialised, signature), rsa3072),
              "remote config signature verification failed");
    std::string flipped = payload;
    // The payload ends in "null}", so this flips the case bit of the second-to-last character, 'l'
    // to 'L'.
    flipped[flipped.size() - 2] ^= 0x20;
    EXPECT_EQ(reasonFor(envelopeFor(flipped, signature), rsa3072),
              "remote config signature verification failed");
    // Signed with the 3072-bit key but checked against the 2048-bit key.
    EXPECT_EQ(reasonFor(envelopeFor(payload, signature), rsa2048),
              "remote config signature verification failed");
    // A weak key gives its own reason, separate from a failed signature, even though the signature
    // is valid.
    EXPECT_EQ(reasonFor(envelopeFor(payload, sign(rsa1024, payload)), rsa1024),
              "remote config public key is too small or invalid");
}

}  // namespace
}  // namespace kestrune
