/*
 * Runs NewApiClient instances from NewApiClientFactory against FakeRelay over a loopback HTTP
 * server, keeping the libsodium sealed box and UUID nonces real. The relay records every request
 * and opens each risk envelope with its secret key. It also keeps accounts, tokens, redeem codes
 * and verification codes, so the tests can inspect what arrived after the client finishes.
 * RelayFixture::expectSealedPayload rebuilds the canonical plaintext for the nonce found inside
 * each opened envelope and compares it with what the relay decrypted. The cases cover a full run
 * from sign-up to install key, log-in with an existing token, the service's refusals and an
 * unreachable service.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"
#include "InstallerRisk/LibsodiumSealedBox.h"
#include "InstallerRisk/UUIDNonceProvider.h"
#include "NewAPI/NewApiClientFactory.h"
#include "NewAPI/NewApiError.h"
#include "Support/FakeRelay.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using testing::FakeRelay;
using testing::LoopbackRequest;

constexpr std::int64_t kNow = 1700000000;

// Fixed device facts; the non-ASCII hostname makes the payload carry non-ASCII text through
// sealing and opening.
class FixedCollector final : public InstallerRiskCollector {
public:
    InstallerRiskRawFingerprint collect() const override {
        InstallerRiskRawFingerprint fingerprint;
        fingerprint.platform.osFamily = "linux";
        fingerprint.device.machineId = "machine-1";
        fingerprint.device.macAddrs = {"0a:1b:2c:3d:4e:5f"};
        fingerprint.device.hostname = "工作站";
        fingerprint.device.username = "ann";
        return fingerprint;
    }
};

// Lowercase hex SHA-256 of the bytes. The buffer holds 64 hex digits plus the terminator that
// sodium_bin2hex writes, and the returned string leaves the terminator off.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

// Real transport, real sealer and nonces; only the device facts and the clock are fixed, so that the relay
// can compare what it opens with the payload the provider writes for the same inputs.
struct RelayFixture {
    RelayFixture() {
        factory.collector = collector;
        factory.sealer = std::make_shared<LibsodiumSealedBox>();
        factory.clock = std::make_shared<FixedWallClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
        factory.nonceProvider = std::make_shared<UUIDNonceProvider>();
        factory.timeoutSeconds = 20;
        config.id = "demo";
        // makeClient strips this trailing slash before building request URLs.
        config.apiOrigin = relay.origin() + "/";
        config.installerVersion = "2.1";
        config.installerRiskPublicKeyBase64 = relay.publicKeyBase64();
        config.installerRiskPublicKeyId = relay.keyId();
    }

    // The request's envelope opens with the relay's secret key to exactly the canonical payload of its own
    // nonce; gives that nonce.
    std::string expectSealedPayload(const LoopbackRequest& request) const {
        const auto plaintext = relay.openRiskEnvelope(request);
        if (!plaintext) {
            ADD_FAILURE() << "no envelope that opens in " << request.path;
            return {};
        }
        const JSONValue payload = PythonJSON::parse(*plaintext);
        // A missing or non-text nonce reads as empty, so the comparison and the length check below
        // fail instead of crashing.
        const std::string nonce = payload["nonce"] != nullptr && payload["nonce"]->stringValue() != nullptr
                                      ? *payload["nonce"]->stringValue()
                                      : std::string();
        // Built from the same key, id, collector, sealer, clock and nonce provider as the client's
        // own. Only canonicalPlaintext is used, with the nonce read back from the envelope.
        const auto reference = InstallerRiskEnvelopeProvider::make(
            config.installerRiskPublicKeyBase64, config.installerRiskPublicKeyId, "demo", "2.1", collector,
            factory.sealer, factory.clock, factory.nonceProvider);
        EXPECT_EQ(*plaintext, reference->canonicalPlaintext(collector->collect(), nonce, kNow))
            << request.path;
        // 36 characters is the hyphenated text form of a UUID.
        EXPECT_EQ(nonce.size(), 36u);
        return nonce;
    }

    FakeRelay relay;
    std::shared_ptr<FixedCollector> collector = std::make_shared<FixedCollector>();
    NewApiClientFactory factory;
    RuntimeConfig config;
};

// Returns the NewApiError that the call throws; any other exception escapes to gtest, and a call
// that throws nothing records a failure.
template <typename Function>
std::optional<NewApiError> errorOf(Function&& function) {
    try {
        function();
    } catch (const NewApiError& error) {
        return error;
    }
    ADD_FAILURE() << "no NewApiError";
    return std::nullopt;
}

TEST(NewApiClientOperationsIntegration, SignsUpRedeemsAndInstallsAKey) {
    RelayFixture f;
    // The padded server_address is expected back trimmed.
    f.relay.setStatusData(
        JSONValue::object({{"email_verification", JSONValue::boolean(true)},
                           {"server_address", JSONValue::string(" https://relay.example ")}}));
    f.relay.addRedeemCode("RC-42", 500);
    const auto client = f.factory.makeClient(f.config);

    const NewApiStatus status = client->status();
    EXPECT_TRUE(status.emailVerification);
    EXPECT_EQ(status.serverAddress, "https://relay.example");

    // The address is sent trimmed, which is why the relay holds the code under the bare address.
    client->sendVerificationEmail(" ann@example.com ");
    const auto code = f.relay.verificationCode("ann@example.com");
    ASSERT_TRUE(code);

    const NewApiSession session = client->registerAccount("ann", "hunter2", "ann@example.com", *code);
    EXPECT_EQ(session.username, "ann");
    EXPECT_EQ(client->session(), session);

    // The relay credits the code once; the second attempt is refused and the echoed code is masked
    // in the message.
    EXPECT_EQ(client->redeem("RC-42"), 500);
    const auto refused = errorOf([&] { client->redeem("RC-42"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, NewApiError::client("Invalid redeem code: [REDACTED]"));

    // The install key is the token's key with the sk- prefix, because the relay stores the key
    // bare.
    const std::string key = client->getOrCreateInstallKey();
    ASSERT_TRUE(key.starts_with("sk-"));
    const auto account = f.relay.account(session.publicId);
    ASSERT_TRUE(account);
    ASSERT_EQ(account->tokens.size(), 1u);
    EXPECT_EQ(account->tokens[0].name, "Kestrune");
    EXPECT_EQ(key, "sk-" + account->tokens[0].key);
    // A second run finds the token instead of creating another.
    EXPECT_EQ(client->getOrCreateInstallKey(), key);
    EXPECT_EQ(f.relay.account(session.publicId)->tokens.size(), 1u);

    // validateApiKey trims the key and adds the prefix back; the count and the first GPT name come
    // from the relay's model list.
    EXPECT_EQ(client->validateApiKey("  " + key.substr(3) + "\n"),
              (ApiKeyModelsValidation{true, 3, "gpt-4o"}));
    // The fingerprint upload, which carries an envelope, reports success rather than throwing.
    EXPECT_EQ(client->uploadFingerprint(key), FingerprintUploadResult::uploaded());

    InstallerDebugReport report;
    report.siteId = "demo";
    report.detailText = "失败";
    const DebugReportReceipt receipt = client->uploadDebugReport(report, key);
    const auto reports = f.relay.requests("/api/installer/debug-report");
    ASSERT_EQ(reports.size(), 1u);
    // The report goes out as its canonical JSON dump, and the receipt's digest covers exactly
    // those bytes.
    EXPECT_EQ(reports[0].body, PythonJSON::dumpsCanonical(report.json()));
    EXPECT_EQ(receipt.sha256, sha256Hex(reports[0].body));
    EXPECT_TRUE(receipt.code.starts_with("DR-"));
    // A key that already has the prefix is sent unchanged as the bearer.
    EXPECT_EQ(reports[0].header("Authorization"), "Bearer " + key);

    // Every envelope opens to the canonical payload, each with a nonce of its own.
    std::set<std::string> nonces;
    for (const char* path :
         {"/api/installer/verification", "/api/installer/register", "/api/installer/fingerprint"}) {
        const auto requests = f.relay.requests(path);
        ASSERT_EQ(requests.size(), 1u) << path;
        nonces.insert(f.expectSealedPayload(requests[0]));
    }
    // Three distinct nonces show that each request built its own envelope.
    EXPECT_EQ(nonces.size(), 3u);

    for (const auto& request : f.relay.requests()) {
        // Only the token endpoints and top-up carry New-API-User; every other request goes without
        // it, even after sign-up.
        const bool needsSession =
            request.path.starts_with("/api/token/") || request.path == "/api/user/topup";
        EXPECT_EQ(request.header("New-API-User"),
                  needsSession ? std::optional<std::string>(session.publicId) : std::nullopt)
            << request.path;
    }
}

TEST(NewApiClientOperationsIntegration, LogsInAndRevealsTheExistingInstallToken) {
    RelayFixture f;
    FakeRelay::Account account;
    account.username = "ann";
    account.password = "hunter2";
    account.email = "ann@example.com";
    account.displayName = "Ann";
    // The install token is found by its name among other tokens, so its key is revealed and no new
    // token is made.
    account.tokens = {{0, "other", "otherkey", 1, "vip"}, {0, "Kestrune", "installkey", 1, "default"}};
    const std::string publicId = f.relay.addAccount(account);
    const auto client = f.factory.makeClient(f.config);

    // An e-mail address works as the log-in name, and the session comes from the relay's account
    // record.
    EXPECT_EQ(client->login("ann@example.com", "hunter2"), (NewApiSession{publicId, "ann", "Ann"}));
    EXPECT_EQ(client->getOrCreateInstallKey(), "sk-installkey");
    EXPECT_TRUE(f.relay.requests("/api/token/").size() == 1u);  // listed, never created
    // Log-in carries an envelope too, checked the same way as the sign-up ones.
    f.expectSealedPayload(f.relay.requests("/api/installer/login").at(0));
}

TEST(NewApiClientOperationsIntegration, ReportsTheServicesRefusals) {
    RelayFixture f;
    FakeRelay::Account guarded;
    guarded.username = "bob";
    guarded.password = "pw-bob";
    guarded.requireTwoFactor = true;
    f.relay.addAccount(guarded);
    const auto client = f.factory.makeClient(f.config);

    // The relay's two-factor demand comes back as its own error kind, not as a plain client error.
    const auto twoFactor = errorOf([&] { client->login("bob", "pw-bob"); });
    ASSERT_TRUE(twoFactor);
    EXPECT_EQ(*twoFactor,
              NewApiError::twoFactorRequired("Two-factor authentication is required for this account."));

    const auto wrong = errorOf([&] { client->login("bob", "nope"); });
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, NewApiError::client("Invalid username or password."));
    // Neither failed log-in stores a session.
    EXPECT_EQ(client->session(), std::nullopt);

    // An unknown key gives a negative validation, not an error, while the fingerprint upload
    // reports the relay's text as a failure.
    EXPECT_EQ(client->validateApiKey("unknown"), (ApiKeyModelsValidation{false, 0, std::nullopt}));
    EXPECT_EQ(client->uploadFingerprint("unknown"), FingerprintUploadResult::fromFailure("Invalid API key."));

    // Without the site key there is no envelope, and sign-up never leaves the machine.
    RuntimeConfig keyless = f.config;
    // With the key removed, the key id that remains is not enough to give the client an envelope
    // provider.
    keyless.installerRiskPublicKeyBase64.reset();
    const auto bare = f.factory.makeClient(keyless);
    const std::size_t before = f.relay.requests().size();
    const auto noEnvelope = errorOf([&] { bare->registerAccount("carol", "pw", "c@example.com", ""); });
    ASSERT_TRUE(noEnvelope);
    EXPECT_EQ(noEnvelope->kind(), NewApiError::Kind::riskEnvelopeRequired);
    EXPECT_EQ(bare->uploadFingerprint("sk-x"), FingerprintUploadResult::skipped());
    // Neither the refused sign-up nor the skipped upload reached the relay.
    EXPECT_EQ(f.relay.requests().size(), before);
}

TEST(NewApiClientOperationsIntegration, AnUnreachableServiceIsAClientError) {
    RelayFixture f;
    const auto client = f.factory.makeClient(f.config);
    // Stopping the server after the client is built makes every request fail at the transfer
    // stage.
    f.relay.server().stop();

    const auto error = errorOf([&] { client->status(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), NewApiError::Kind::client);
    // Transfer failures become client errors whose message starts with the request path.
    EXPECT_TRUE(error->message().starts_with("NewAPI request failed for /api/status: ")) << error->message();

    // The fingerprint upload folds the same failure into its result instead of throwing.
    const FingerprintUploadResult upload = client->uploadFingerprint("sk-abc");
    EXPECT_EQ(upload.status, FingerprintUploadStatus::failed);
    ASSERT_TRUE(upload.detail);
    EXPECT_TRUE(upload.detail->starts_with("NewAPI request failed for /api/installer/fingerprint: "))
        << *upload.detail;
}

}  // namespace
}  // namespace kestrune
