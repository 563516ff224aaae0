/*
 * Tests how NewApiClientFactory::makeClient turns a RuntimeConfig into a NewApiClient. It
 * normalises the origin and version, gives each client a new transport from transportFactory, and
 * picks the installer-risk public key and key id from the environment before the configuration.
 * Fakes replace the device collector, sealer, nonce, clock and diagnostics sink. With those fixed,
 * the message handed to the sealer can be rebuilt with InstallerRiskEnvelopeProvider from the same
 * inputs and compared byte for byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"
#include "NewAPI/CurlNewApiTransport.h"
#include "NewAPI/NewApiClientFactory.h"
#include "NewAPI/NewApiError.h"
#include "Support/Base64.h"
#include "Support/PythonJSON.h"
#include "Support/RecordingNewApiTransport.h"

namespace kestrune {
namespace {

using testing::RecordingNewApiTransport;

// Fixed device facts, including a non-ASCII hostname, make the canonical plaintext repeatable for
// both the factory's provider and the reference one.
class FixedCollector final : public InstallerRiskCollector {
public:
    InstallerRiskRawFingerprint collect() const override {
        InstallerRiskRawFingerprint fingerprint;
        fingerprint.device.hostname = "主机";
        fingerprint.device.username = "ann";
        return fingerprint;
    }
};

// Keeps what it was asked to seal; the "sealed" bytes are the message itself.
class RecordingSealer final : public SealedBoxSealing {
public:
    // Returning the message unchanged makes the envelope's sealed field the Base64 of the
    // plaintext, which the key table checks against messages[0].
    std::string seal(std::string_view message, std::string_view publicKey) const override {
        std::lock_guard lock(mutex_);
        messages.emplace_back(message);
        publicKeys.emplace_back(publicKey);
        return std::string(message);
    }
    // Mutable because seal is const; one lock guards both lists, since they are appended together.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> messages;
    mutable std::vector<std::string> publicKeys;
};

class FixedNonce final : public RiskNonceProvider {
public:
    std::string nonce() const override { return "nonce-1"; }
};

class CollectingSink final : public InstallerRiskDiagnosticsSink {
public:
    void record(const InstallerRiskEnvelopeDiagnostics& diagnostics) override {
        std::lock_guard lock(mutex_);
        records.push_back(diagnostics);
    }
    std::mutex mutex_;
    std::vector<InstallerRiskEnvelopeDiagnostics> records;
};

// The sealer is expected to receive these 32 raw bytes, so the factory must Base64-decode
// whichever key it picks. kOtherKey differs so that a row can show which source won.
const std::string kKeyBytes(32, '\x07');
const std::string kKey = Base64::encode(kKeyBytes);
const std::string kOtherKey = Base64::encode(std::string(32, '\x09'));
// Seconds since the epoch, fed both to FixedWallClock and to canonicalPlaintext so that the
// timestamps match.
constexpr std::int64_t kNow = 1700000000;

struct Fixture {
    Fixture() {
        factory.environment = {};
        factory.collector = collector;
        factory.sealer = sealer;
        factory.clock = std::make_shared<FixedWallClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        factory.nonceProvider = std::make_shared<FixedNonce>();
        factory.diagnosticsSink = sink;
        factory.timeoutSeconds = 7.5;
        // Each call records the transport it hands out. The lambda captures this, so the Fixture
        // must stay where it was built.
        factory.transportFactory = [this] {
            auto transport = std::make_shared<RecordingNewApiTransport>();
            transports.push_back(transport);
            return transport;
        };
        config.id = "demo";
        config.apiOrigin = " https://relay.test// ";
        config.installerVersion = " 2.1 ";
    }

    std::shared_ptr<FixedCollector> collector = std::make_shared<FixedCollector>();
    std::shared_ptr<RecordingSealer> sealer = std::make_shared<RecordingSealer>();
    std::shared_ptr<CollectingSink> sink = std::make_shared<CollectingSink>();
    std::vector<std::shared_ptr<RecordingNewApiTransport>> transports;
    NewApiClientFactory factory;
    RuntimeConfig config;
};

TEST(NewApiClientFactory, RefusesABlankOrigin) {
    Fixture f;
    // Once whitespace and slashes are trimmed nothing is left, and makeClient rejects that with a
    // client error.
    f.config.apiOrigin = " \n// ";
    try {
        f.factory.makeClient(f.config);
        ADD_FAILURE() << "no error";
    } catch (const NewApiError& error) {
        EXPECT_EQ(error, NewApiError::client("api_origin must not be empty"));
    }
}

TEST(NewApiClientFactory, WiresEachClientWithItsOwnTransport) {
    Fixture f;
    const auto first = f.factory.makeClient(f.config);
    const auto second = f.factory.makeClient(f.config);
    ASSERT_EQ(f.transports.size(), 2u);
    EXPECT_EQ(first->apiOrigin(), "https://relay.test");
    EXPECT_EQ(first->timeoutSeconds(), 7.5);
    // A fresh client has no session until a log-in or sign-up succeeds.
    EXPECT_EQ(first->session(), std::nullopt);

    f.transports[1]->answer(200, R"({"success":true,"data":{}})");
    second->status();
    // Only the second client's transport saw the request, so the two clients share no transport,
    // and the factory's timeout reached that transport.
    EXPECT_EQ(f.transports[0]->sent().size(), 0u);
    ASSERT_EQ(f.transports[1]->sent().size(), 1u);
    EXPECT_EQ(f.transports[1]->sent()[0].timeoutSeconds, 7.5);

    // A default-constructed factory builds the curl-based transport.
    EXPECT_NE(std::dynamic_pointer_cast<CurlNewApiTransport>(NewApiClientFactory{}.transportFactory()),
              nullptr);
}

TEST(NewApiClientFactory, TakesTheRiskKeyFromTheEnvironmentBeforeTheConfiguration) {
    struct Case {
        const char* name;
        Environment environment;
        std::optional<std::string> configKey;
        std::optional<std::string> configKeyId;
        std::optional<std::string> expectedKeyBytes;  // absent: the client has no provider
        std::string expectedKeyId = {};
    };
    // Rows: the environment key wins even when padded with a newline and a space; a blank
    // environment id falls back to the configured id; a configured id is trimmed; a key with no id
    // anywhere, or no key at all, leaves the client without a provider.
    const Case cases[] = {
        {"both from the environment",
         {{"KESTRUNE_INSTALLER_RISK_PUBLIC_KEY", "\n" + kKey + " "},
          {"KESTRUNE_INSTALLER_RISK_PUBLIC_KEY_ID", "env-id"}},
         kOtherKey,
         "config-id",
         kKeyBytes,
         "env-id"},
        {"key from the environment, id from the configuration",
         {{"KESTRUNE_INSTALLER_RISK_PUBLIC_KEY", kKey}, {"KESTRUNE_INSTALLER_RISK_PUBLIC_KEY_ID", "  "}},
         std::nullopt,
         "config-id",
         kKeyBytes,
         "config-id"},
        {"both from the configuration", {}, kKey, " config-id ", kKeyBytes, "config-id"},
        {"a key without an id",
         {{"KESTRUNE_INSTALLER_RISK_PUBLIC_KEY", kKey}},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"nothing configured", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.factory.environment = c.environment;
        f.config.installerRiskPublicKeyBase64 = c.configKey;
        f.config.installerRiskPublicKeyId = c.configKeyId;
        const auto client = f.factory.makeClient(f.config);
        auto& transport = *f.transports.at(0);

        // Without a provider, log-in must throw riskEnvelopeRequired before anything is sent, and
        // no diagnostics are recorded.
        if (!c.expectedKeyBytes) {
            try {
                client->login("ann", "pw");
                ADD_FAILURE() << "no error";
            } catch (const NewApiError& error) {
                EXPECT_EQ(error.kind(), NewApiError::Kind::riskEnvelopeRequired);
            }
            EXPECT_EQ(transport.sent().size(), 0u);
            EXPECT_TRUE(f.sink->records.empty());
            continue;
        }

        transport.answer(200, R"({"success":true,"data":{"public_id":"p"}})");
        client->login("ann", "pw");
        ASSERT_EQ(f.sealer->publicKeys.size(), 1u);
        EXPECT_EQ(f.sealer->publicKeys[0], *c.expectedKeyBytes);
        const JSONValue body = PythonJSON::parse(*transport.sent().at(0).request.body);
        ASSERT_NE(body["risk_envelope"], nullptr);
        // The expected envelope is version 1, the crypto_box_seal algorithm, the chosen key id and
        // the Base64 of what the sealer returned.
        EXPECT_EQ(*body["risk_envelope"],
                  (RiskEnvelope{1, "crypto_box_seal", c.expectedKeyId, Base64::encode(f.sealer->messages[0])}
                       .json()));
    }
}

TEST(NewApiClientFactory, SealsTheCanonicalPayloadOfTheSite) {
    Fixture f;
    f.config.installerRiskPublicKeyBase64 = kKey;
    f.config.installerRiskPublicKeyId = "pk";
    const auto client = f.factory.makeClient(f.config);
    f.transports.at(0)->answer(200, R"({"success":true})");
    client->sendVerificationEmail("a@b.c");

    // The reference provider gets the trimmed site id and version, so the payload the factory
    // sealed must carry those values too; the sink then holds a single built record.
    const auto reference = InstallerRiskEnvelopeProvider::make(
        kKey, "pk", "demo", "2.1", f.collector, f.sealer, f.factory.clock, f.factory.nonceProvider);
    ASSERT_EQ(f.sealer->messages.size(), 1u);
    EXPECT_EQ(f.sealer->messages[0], reference->canonicalPlaintext(f.collector->collect(), "nonce-1", kNow));
    ASSERT_EQ(f.sink->records.size(), 1u);
    EXPECT_EQ(f.sink->records[0].outcome, InstallerRiskEnvelopeOutcome::built);
    EXPECT_EQ(f.sink->records[0].siteID, "demo");
    EXPECT_EQ(f.sink->records[0].installerVersion, "2.1");
}

}  // namespace
}  // namespace kestrune
