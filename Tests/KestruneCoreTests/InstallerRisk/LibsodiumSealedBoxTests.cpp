/*
 * Checks that the libsodium sealed box seals a message which the matching secret key opens, and
 * that bad public keys are refused with typed errors. Length errors carry the actual key length,
 * compare equal only for the same length, and print that length in what().
 */
#include "InstallerRisk/LibsodiumSealedBox.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace kestrune {
namespace {

TEST(LibsodiumSealedBox, SealsToTheKeyAndRefusesBadKeys) {
    ASSERT_GE(sodium_init(), 0);
    unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(publicKey, secretKey);
    const std::string key(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    const std::string message = "{\"v\":1,\"host\":\"小明\"}";

    const LibsodiumSealedBox box;
    const std::string sealed = box.seal(message, key);
    // Sealed output is the message plus 48 bytes of overhead, so an empty message seals to exactly
    // 48 bytes.
    ASSERT_EQ(sealed.size(), message.size() + 48);
    std::string opened(message.size(), '\0');
    ASSERT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(opened.data()),
                                   reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                                   publicKey, secretKey),
              0);
    EXPECT_EQ(opened, message);
    EXPECT_NE(box.seal(message, key), sealed);  // a fresh ephemeral key each time
    EXPECT_EQ(box.seal("", key).size(), 48u);

    struct Case {
        const char* name;
        std::string key;
        SealedBoxError expected;
    };
    // A key that is not exactly 32 bytes fails before sealing with its own length, here 31, 33 or
    // 0.
    const Case cases[] = {
        {"short", key.substr(1), SealedBoxError::invalidPublicKeyLength(31)},
        {"long", key + "x", SealedBoxError::invalidPublicKeyLength(33)},
        {"empty", "", SealedBoxError::invalidPublicKeyLength(0)},
        {"low-order point", std::string(32, '\0'), SealedBoxError::sealFailed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            box.seal(message, c.key);
            ADD_FAILURE() << "sealed";
        } catch (const SealedBoxError& error) {
            EXPECT_EQ(error, c.expected) << error.what();
        }
    }
    EXPECT_FALSE(SealedBoxError::invalidPublicKeyLength(31) == SealedBoxError::invalidPublicKeyLength(33));
    EXPECT_STREQ(SealedBoxError::invalidPublicKeyLength(31).what(), "invalidPublicKeyLength(31)");
}

}  // namespace
}  // namespace kestrune
