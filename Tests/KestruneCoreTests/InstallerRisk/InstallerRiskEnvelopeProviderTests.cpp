/*
 * Tests the installer risk envelope provider end to end with fixed inputs: a collector that
 * returns one sample fingerprint and counts its calls, a fixed nonce, a clock frozen at
 * 1700000000.9 s, and a sink that stores every diagnostics record. The helpers make a real
 * libsodium key pair and use libsodium's own Base64 and sealed-box opening. Each envelope is
 * therefore checked by decrypting it and comparing the result with the golden canonical JSON.
 * Other cases check which public keys count as usable, that failures after the key is accepted
 * become build errors rather than exceptions, and how make trims and rejects its inputs.
 */
#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "InstallerRisk/InstallerRiskConstants.h"
#include "InstallerRisk/InstallerRiskDiagnosticsRecorder.h"
#include "InstallerRisk/LibsodiumSealedBox.h"
#include "InstallerRisk/UUIDNonceProvider.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

// The counter is atomic and mutable because collect is const; tests read it to learn whether the
// provider got as far as collecting.
class FixedCollector final : public InstallerRiskCollector {
public:
    explicit FixedCollector(InstallerRiskRawFingerprint fingerprint) : fingerprint_(std::move(fingerprint)) {}
    InstallerRiskRawFingerprint collect() const override {
        ++calls;
        return fingerprint_;
    }
    mutable std::atomic<int> calls{0};

private:
    InstallerRiskRawFingerprint fingerprint_;
};

class FixedNonce final : public RiskNonceProvider {
public:
    std::string nonce() const override { return "123e4567-e89b-42d3-a456-426614174000"; }
};

class FailingSealer final : public SealedBoxSealing {
public:
    std::string seal(std::string_view, std::string_view) const override {
        throw SealedBoxError::sealFailed();
    }
};

class CollectingSink final : public InstallerRiskDiagnosticsSink {
public:
    void record(const InstallerRiskEnvelopeDiagnostics& diagnostics) override {
        records.push_back(diagnostics);
    }
    std::vector<InstallerRiskEnvelopeDiagnostics> records;
};

InstallerRiskRawFingerprint sampleFingerprint() {
    InstallerRiskRawFingerprint fingerprint;
    fingerprint.platform = {"macos", "Version 14.5 (Build 23F79)", "x64", "zh_CN", -180};
    fingerprint.device = {"8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6",
                          {"0a:1b:2c:3d:4e:5f", "a0:b1:c2:d3:e4:f5"},
                          "",
                          "小明的 MacBook Pro",
                          "xiaoming"};
    fingerprint.environment = {false, "", false, true, "github", false};
    // By the key mapping shown in the records test, the fields are codex present, codex version,
    // node present, node version, npm present and git present. This gives codex, node and git true
    // and npm false, as in the golden payload.
    fingerprint.toolchain = {true, "", true, "", false, true};
    return fingerprint;
}

// 1700000000.9 seconds after the epoch.
std::shared_ptr<WallClock> sampleClock() {
    return std::make_shared<FixedWallClock>(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'900)));
}

// The expected plaintext sorts keys at every level, has no whitespace between tokens and keeps
// non-ASCII text as raw UTF-8. ts is the clock's whole seconds, so 1700000000.9 s becomes
// 1700000000.
std::string goldenPayload() {
    return std::string(R"({"client_stack":")") + std::string(InstallerRiskConstants::clientStack) +
           R"(","device":{"hostname":"小明的 MacBook Pro","mac_addrs":["0a:1b:2c:3d:4e:5f","a0:b1:c2:d3:e4:f5"],)"
           R"("machine_id":"8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6","username":"xiaoming","volume_serial":""},)"
           R"("environment":{"ci_vendor":"github","headless":false,"is_ci":true,"is_container":false,)"
           R"("is_vm":false,"vm_vendor":""},"installer_version":"1.0",)"
           R"("nonce":"123e4567-e89b-42d3-a456-426614174000",)"
           R"("platform":{"arch":"x64","locale":"zh_CN","os_family":"macos",)"
           R"~("os_version":"Version 14.5 (Build 23F79)","tz_offset_min":-180},"site_id":"demo",)~"
           R"("source":"orvanta-lite","toolchain":{"codex_present":true,"codex_version":"","git_present":true,)"
           R"("node_present":true,"node_version":"","npm_present":false},"ts":1700000000,"v":1})";
}

struct KeyPair {
    std::string publicKey;
    std::string secretKey;
};

KeyPair generateKeyPair() {
    EXPECT_GE(sodium_init(), 0);
    // The buffers are sized by libsodium's constants, so the raw 32-byte keys live in std::string
    // and can be Base64-encoded for the provider.
    KeyPair pair{std::string(crypto_box_PUBLICKEYBYTES, '\0'), std::string(crypto_box_SECRETKEYBYTES, '\0')};
    crypto_box_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                       reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

// libsodium's own codec, so the test does not check our Base64 against itself.
std::string sodiumBase64(std::string_view bytes, bool padded) {
    const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    // ENCODED_LEN counts a trailing NUL, which is cut off below. For 32 bytes that leaves 44
    // characters padded or 43 unpadded.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    text.resize(text.find('\0'));
    return text;
}

std::optional<std::string> sodiumUnbase64(std::string_view text) {
    // Decoded bytes are never longer than the text, so the text length bounds the buffer. The
    // ORIGINAL variant requires padding and the standard alphabet, so other spellings return
    // nullopt.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::optional<std::string> open(std::string_view sealed, const KeyPair& pair) {
    // Rejecting input shorter than the seal overhead keeps the unsigned subtraction below from
    // wrapping around.
    if (sealed.size() < crypto_box_SEALBYTES) {
        return std::nullopt;
    }
    std::string message(sealed.size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(message.data()),
                             reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                             reinterpret_cast<const unsigned char*>(pair.publicKey.data()),
                             reinterpret_cast<const unsigned char*>(pair.secretKey.data())) != 0) {
        return std::nullopt;
    }
    return message;
}

struct Fixture {
    // Each Fixture builds its own collector and sink, so call counts and records start at zero for
    // every case.
    std::shared_ptr<FixedCollector> collector = std::make_shared<FixedCollector>(sampleFingerprint());
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();

    InstallerRiskEnvelopeProvider provider(std::string key, std::string keyId = "key-1",
                                           std::shared_ptr<SealedBoxSealing> sealer = nullptr) const {
        // A null sealer falls back to the real libsodium one; tests pass their own sealer to force
        // failures.
        if (!sealer) {
            sealer = std::make_shared<LibsodiumSealedBox>();
        }
        return InstallerRiskEnvelopeProvider(std::move(key), std::move(keyId), "demo", "1.0", collector,
                                             std::move(sealer), sampleClock(), std::make_shared<FixedNonce>(),
                                             sink);
    }
};

TEST(InstallerRiskEnvelopeProvider, CanonicalPlaintextIsTheGoldenPayload) {
    const Fixture fixture;
    // A key that is not Base64 works here because canonicalPlaintext receives the fingerprint,
    // nonce and timestamp as arguments.
    EXPECT_EQ(
        fixture.provider("unused").canonicalPlaintext(sampleFingerprint(), FixedNonce().nonce(), 1700000000),
        goldenPayload());
}

TEST(InstallerRiskEnvelopeProvider, SealedEnvelopeOpensToTheExactPayload) {
    const KeyPair pair = generateKeyPair();
    const Fixture fixture;
    // The key is passed as padded standard Base64 of the raw public key.
    const auto envelope = fixture.provider(sodiumBase64(pair.publicKey, true)).buildEnvelope();
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->v, 1);
    EXPECT_EQ(envelope->alg, "crypto_box_seal");
    EXPECT_EQ(envelope->pkId, "key-1");

    const auto sealed = sodiumUnbase64(envelope->sealedBase64);
    ASSERT_TRUE(sealed.has_value()) << envelope->sealedBase64;
    // Re-encoding the decoded bytes with libsodium must reproduce the text exactly.
    EXPECT_EQ(envelope->sealedBase64, sodiumBase64(*sealed, true));  // padded, no line breaks
    // 48 is the sealed-box overhead: a 32-byte ephemeral public key plus a 16-byte authentication
    // tag.
    EXPECT_EQ(sealed->size(), goldenPayload().size() + 48);
    EXPECT_EQ(open(*sealed, pair), goldenPayload());

    ASSERT_EQ(fixture.sink->records.size(), 1u);
    // Each build leaves exactly one record. The expected record holds the built outcome, 36 (the
    // character count of the fixed nonce), the whole-second timestamp, the Base64 length, then the
    // site id and installer version.
    EXPECT_EQ(fixture.sink->records[0],
              (InstallerRiskEnvelopeDiagnostics{InstallerRiskEnvelopeOutcome::built, 36, 1700000000,
                                                static_cast<std::int64_t>(envelope->sealedBase64.size()),
                                                "demo", "1.0"}));

    // The envelope JSON has four keys in sorted order, with v as a number.
    EXPECT_EQ(
        PythonJSON::dumpsCanonical(envelope->json()),
        R"({"alg":"crypto_box_seal","pk_id":"key-1","sealed":")" + envelope->sealedBase64 + R"(","v":1})");
}

TEST(InstallerRiskEnvelopeProvider, EveryEnvelopeIsFresh) {
    const KeyPair pair = generateKeyPair();
    const Fixture fixture;
    // This provider uses the random UUID nonce source and a null sink, so building must also work
    // without a sink.
    const auto provider =
        InstallerRiskEnvelopeProvider(sodiumBase64(pair.publicKey, true), "key-1", "demo", "1.0",
                                      fixture.collector, std::make_shared<LibsodiumSealedBox>(),
                                      sampleClock(), std::make_shared<UUIDNonceProvider>(), nullptr);
    const auto first = provider.buildEnvelope();
    const auto second = provider.buildEnvelope();
    ASSERT_TRUE(first && second);
    // Two calls show the fingerprint is collected anew on each build, not reused.
    EXPECT_EQ(fixture.collector->calls, 2);
    const auto nonceOf = [&](const RiskEnvelope& envelope) {
        const auto payload = PythonJSON::parse(*open(*sodiumUnbase64(envelope.sealedBase64), pair));
        return *payload["nonce"]->stringValue();
    };
    // Each nonce is read back by opening the envelope and parsing its payload; two builds must not
    // share one.
    EXPECT_NE(nonceOf(*first), nonceOf(*second));
}

TEST(InstallerRiskEnvelopeProvider, AKeyThatIsNotThirtyTwoStandardBase64BytesMeansNoKey) {
    const KeyPair pair = generateKeyPair();
    // Bytes whose standard text holds "+" and "/", so the URL-safe spelling differs.
    const std::string plusSlash = std::string("\xfb\xff\xbf", 3) + pair.publicKey.substr(3);
    std::string urlSafe = sodiumBase64(plusSlash, false);
    // This guards the premise of the case: without "+" or "/" the URL-safe spelling would match
    // the standard one and prove nothing.
    ASSERT_NE(urlSafe.find_first_of("+/"), std::string::npos);
    std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
    std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');

    struct Case {
        const char* name;
        std::string key;
        std::string keyId;
        bool built;
    };
    // Padded text of 31, 32 and 33 bytes is 44 characters each (two, one and no "="), so only the
    // decoded length separates accepted from rejected keys. Outer whitespace is trimmed and inner
    // whitespace is not, and a blank key id is rejected like a bad key.
    const Case cases[] = {
        {"padded", sodiumBase64(pair.publicKey, true), "key-1", true},
        {"43 characters without fill", sodiumBase64(pair.publicKey, false), "key-1", true},
        {"surrounding blanks and newlines", " \n" + sodiumBase64(pair.publicKey, true) + "\t\n", "key-1",
         true},
        {"33 bytes", sodiumBase64(pair.publicKey + "x", true), "key-1", false},
        {"31 bytes", sodiumBase64(pair.publicKey.substr(1), true), "key-1", false},
        {"URL alphabet", urlSafe, "key-1", false},
        {"not Base64", "not a key, not even close......!", "key-1", false},
        {"inner blank", sodiumBase64(pair.publicKey, true).insert(8, " "), "key-1", false},
        {"blank", " \n ", "key-1", false},
        {"empty", "", "key-1", false},
        {"blank key id", sodiumBase64(pair.publicKey, true), " ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture fixture;
        const auto envelope = fixture.provider(c.key, c.keyId).buildEnvelope();
        EXPECT_EQ(envelope.has_value(), c.built);
        // A rejected key or key id stops the build before the collector is called.
        EXPECT_EQ(fixture.collector->calls, c.built ? 1 : 0);
        ASSERT_EQ(fixture.sink->records.size(), 1u);
        if (!c.built) {
            // A missing key reports skippedNoPublicKey with every count and the time at zero,
            // keeping only the site id and version.
            EXPECT_EQ(fixture.sink->records[0],
                      (InstallerRiskEnvelopeDiagnostics{InstallerRiskEnvelopeOutcome::skippedNoPublicKey, 0,
                                                        0, 0, "demo", "1.0"}));
        } else {
            EXPECT_EQ(open(*sodiumUnbase64(envelope->sealedBase64), pair), goldenPayload());
        }
    }
}

TEST(InstallerRiskEnvelopeProvider, FailuresAfterTheKeyAreBuildErrors) {
    const KeyPair pair = generateKeyPair();
    class ThrowingNonce final : public RiskNonceProvider {
    public:
        std::string nonce() const override { throw std::runtime_error("no randomness"); }
    };
    class ThrowingSink final : public InstallerRiskDiagnosticsSink {
    public:
        void record(const InstallerRiskEnvelopeDiagnostics&) override { throw std::runtime_error("sink"); }
    };
    const std::string key = sodiumBase64(pair.publicKey, true);

    {
        SCOPED_TRACE("sealer throws");
        const Fixture fixture;
        // A sealer exception becomes an empty result and a single skippedBuildError record instead
        // of propagating.
        EXPECT_FALSE(fixture.provider(key, "key-1", std::make_shared<FailingSealer>()).buildEnvelope());
        EXPECT_EQ(fixture.sink->records,
                  (std::vector<InstallerRiskEnvelopeDiagnostics>{
                      {InstallerRiskEnvelopeOutcome::skippedBuildError, 0, 0, 0, "demo", "1.0"}}));
    }
    {
        SCOPED_TRACE("real sealer refuses a low-order key");
        const Fixture fixture;
        EXPECT_FALSE(fixture.provider(sodiumBase64(std::string(32, '\0'), true)).buildEnvelope());
        ASSERT_EQ(fixture.sink->records.size(), 1u);
        EXPECT_EQ(fixture.sink->records[0].outcome, InstallerRiskEnvelopeOutcome::skippedBuildError);
    }
    {
        SCOPED_TRACE("nonce source throws");
        const Fixture fixture;
        // The key here is valid, so a throwing nonce source is reported as skippedBuildError
        // rather than as a missing key.
        const InstallerRiskEnvelopeProvider provider(key, "key-1", "demo", "1.0", fixture.collector,
                                                     std::make_shared<LibsodiumSealedBox>(), sampleClock(),
                                                     std::make_shared<ThrowingNonce>(), fixture.sink);
        EXPECT_FALSE(provider.buildEnvelope());
        ASSERT_EQ(fixture.sink->records.size(), 1u);
        EXPECT_EQ(fixture.sink->records[0].outcome, InstallerRiskEnvelopeOutcome::skippedBuildError);
    }
    {
        SCOPED_TRACE("a throwing sink changes nothing");
        const Fixture fixture;
        const InstallerRiskEnvelopeProvider provider(
            key, "key-1", "demo", "1.0", fixture.collector, std::make_shared<LibsodiumSealedBox>(),
            sampleClock(), std::make_shared<FixedNonce>(), std::make_shared<ThrowingSink>());
        // An exception from the sink is swallowed, and the envelope is still returned.
        EXPECT_TRUE(provider.buildEnvelope());
    }
}

TEST(InstallerRiskEnvelopeProvider, MakeNeedsAKeyAndAKeyId) {
    const Fixture fixture;
    // make takes optional strings and returns a null pointer when either the key or the key id is
    // absent or blank after trimming.
    const auto make = [&](std::optional<std::string> key, std::optional<std::string> keyId) {
        return InstallerRiskEnvelopeProvider::make(key, keyId, "demo", "1.0", fixture.collector,
                                                   std::make_shared<LibsodiumSealedBox>(), sampleClock(),
                                                   std::make_shared<FixedNonce>());
    };
    EXPECT_EQ(make(std::nullopt, "key-1"), nullptr);
    EXPECT_EQ(make("AAAA", std::nullopt), nullptr);
    EXPECT_EQ(make(" \n", "key-1"), nullptr);
    EXPECT_EQ(make("AAAA", "\t"), nullptr);
    // make trims both values but does not check the key's decoded length. "AAAA" decodes to three
    // bytes and still yields a provider, so that check happens in buildEnvelope.
    const auto provider = make(" AAAA\n", " key-1 ");
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->publicKeyBase64(), "AAAA");
    EXPECT_EQ(provider->keyId(), "key-1");
    EXPECT_EQ(provider->siteId(), "demo");
    EXPECT_EQ(provider->installerVersion(), "1.0");
}

}  // namespace
}  // namespace kestrune
