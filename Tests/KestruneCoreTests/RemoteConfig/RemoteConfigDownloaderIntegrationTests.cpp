/*
 * Exercises the remote-config downloader and service against a local server. First,
 * CurlRemoteConfigDownloader over plain HTTP: the request it sends, how failures become
 * RemoteConfigFetchError reasons, and how much of a large body it returns. Then
 * RemoteConfigService::refresh over HTTPS, using a freshly generated RSA key, signed envelopes and
 * a temporary home. The fixture makes the key once per suite, puts its modulus and exponent into
 * the service's key table, and passes sign to the envelope builder so payloads verify. Files
 * cached under the home show which envelope refresh kept.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "KestruneCoreTests/RemoteConfig/RemoteConfigFixtures.h"
#include "RemoteConfig/OpenSslRsaSignatureVerifier.h"
#include "RemoteConfig/RemoteConfigDownloader.h"
#include "RemoteConfig/RemoteConfigFetchError.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "Support/Base64URL.h"
#include "Support/LoopbackServer.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"
#include "Support/UserAgent.h"

namespace kestrune {
namespace {

using testing::LoopbackRequest;
using testing::LoopbackResponse;
using testing::LoopbackServer;

// Returns the fetch error's reason, or "no error" when fetch succeeds. Any other exception escapes
// and fails the test.
std::string fetchError(const RemoteConfigDownloader& downloader, const std::string& url) {
    try {
        downloader.fetch(url);
    } catch (const RemoteConfigFetchError& error) {
        return error.reason();
    }
    return "no error";
}

TEST(CurlRemoteConfigDownloader, SendsAPlainGetAndReturnsTheBody) {
    LoopbackServer server;
    server.route("GET", "/config.json", LoopbackResponse(200, "{\"x\":1}"));
    // The only request must be a bodiless GET with Accept set to application/json and the
    // remote-config User-Agent.
    const CurlRemoteConfigDownloader downloader(std::make_shared<HttpClient>());

    EXPECT_EQ(downloader.fetch(server.url("/config.json")), "{\"x\":1}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), UserAgent::remoteConfig());
    EXPECT_EQ(requests[0].body, "");
}

TEST(CurlRemoteConfigDownloader, ReportsFailuresAsFetchErrors) {
    LoopbackServer server;
    server.route("GET", "/gone", LoopbackResponse(404, "not here"));
    server.route("GET", "/busy", LoopbackResponse(503));
    // The redirect is followed, so /moved reports the 404 of its target.
    server.route("GET", "/moved", LoopbackResponse(302, "", {{"Location", "/gone"}}));
    const CurlRemoteConfigDownloader downloader(std::make_shared<HttpClient>());

    EXPECT_EQ(fetchError(downloader, server.url("/gone")), "HTTP Error 404");
    EXPECT_EQ(fetchError(downloader, server.url("/busy")), "HTTP Error 503");
    EXPECT_EQ(fetchError(downloader, server.url("/moved")), "HTTP Error 404");
    // A URL that cannot be parsed is reported with the URL inside the reason.
    EXPECT_EQ(fetchError(downloader, "https://bad host/c"), "invalid url: https://bad host/c");

    // Once the server stops, the connection itself fails. Only a non-empty reason is required,
    // since the text comes from the transport.
    server.stop();
    const std::string refused = fetchError(downloader, server.url("/gone"));
    EXPECT_NE(refused, "no error");
    EXPECT_FALSE(refused.empty());
}

TEST(CurlRemoteConfigDownloader, HandsBackOneByteBeyondTheLimit) {
    LoopbackServer server;
    server.route("GET", "/big",
                 LoopbackResponse(200, std::string(RemoteConfigConstants::maxBytes + 4096, 'a')));
    // A 204 with no body gives an empty string, not an error.
    server.route("GET", "/empty", LoopbackResponse(204));
    const CurlRemoteConfigDownloader downloader(std::make_shared<HttpClient>());

    EXPECT_EQ(downloader.fetch(server.url("/big")).size(), RemoteConfigConstants::maxBytes + 1);
    EXPECT_EQ(downloader.fetch(server.url("/empty")), "");
}

// A real key, real TLS and a real server: what a caller of refresh meets.
class RemoteConfigRefreshOverHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One 2048-bit key serves the whole suite and is freed in TearDownTestSuite. Any failed
        // step throws, so the suite's tests do not run with a null key.
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), EVP_PKEY_CTX_free);
        if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) != 1 ||
            EVP_PKEY_keygen(context.get(), &key) != 1) {
            throw std::runtime_error("cannot generate a test key");
        }
    }
    static void TearDownTestSuite() { EVP_PKEY_free(key); }

    static std::string sign(std::string_view message) {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::size_t length = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        // EVP_DigestSign is called twice: first with a null buffer to learn the maximum length,
        // then to sign. The resize keeps only the bytes actually written.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1) {
            throw std::runtime_error("cannot sign");
        }
        std::string signature(length, '\0');
        if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                           message.size()) != 1) {
            throw std::runtime_error("cannot sign");
        }
        signature.resize(length);
        return signature;
    }

    // Exports a key parameter as minimal big-endian bytes, which the JWK below encodes as
    // base64url without padding. The BIGNUM from OpenSSL is freed here.
    static std::string keyParameter(const char* name) {
        BIGNUM* number = nullptr;
        if (EVP_PKEY_get_bn_param(key, name, &number) != 1) {
            throw std::runtime_error("key parameter");
        }
        std::string bytes(static_cast<std::size_t>(BN_num_bytes(number)), '\0');
        BN_bn2bin(number, reinterpret_cast<unsigned char*>(bytes.data()));
        BN_free(number);
        return bytes;
    }

    // Builds a payload with the given config version and template, signs it under the "site-key"
    // id and writes it as sorted JSON with two-space indent.
    static std::string envelope(std::int64_t configVersion, const std::string& templateToml) {
        const auto value = testing::signedEnvelope(
            testing::payload({.configVersion = configVersion, .templateToml = templateToml}), "site-key",
            sign);
        return PythonJSON::dumpsSortedIndent2(value);
    }

    // Each service reads its comma-separated URL list from the stubbed environment. It trusts the
    // loopback server's certificate, uses a fixed clock and the test's home, and verifies with the
    // public half of the suite key. The timeout defaults to 5 seconds.
    RemoteConfigService service(const std::string& urls, double timeoutSeconds = 5) {
        return RemoteConfigService(
            std::make_shared<CurlRemoteConfigDownloader>(std::make_shared<HttpClient>(),
                                                         server.certificatePath(), timeoutSeconds),
            std::make_shared<testing::MapRemoteConfigEnvironment>(
                std::map<std::string, std::string>{{"KESTRUNE_REMOTE_CONFIG_URLS", urls}}, home.path()),
            testing::fixedClock(),
            RemoteConfigKeyTable{
                {"site-key",
                 RsaPublicJwk{"RSA", Base64URL::encodeNoPadding(keyParameter(OSSL_PKEY_PARAM_RSA_N)),
                              Base64URL::encodeNoPadding(keyParameter(OSSL_PKEY_PARAM_RSA_E))}}},
            std::make_shared<OpenSslRsaSignatureVerifier>());
    }

    RemoteConfigContext context() const {
        const auto site = testing::packagedSite();
        // Writes the packaged site into the home. Returns that file's path, the site value and the
        // site name that forms the cache directory.
        return {home.write("app/site.json", PythonJSON::dumpsSortedIndent2(site)), site, "acme"};
    }

    // Both read the cache refresh leaves behind. cachedSource takes source_url from the manifest.
    std::string cachedTemplate() const { return home.read(".kestrune/acme/remote/template.toml"); }
    std::string cachedSource() const {
        return *PythonJSON::parse(home.read(".kestrune/acme/remote/manifest.json"))["source_url"]
                    ->stringValue();
    }

    // The key is shared by every test through the inline static. Server and home are rebuilt for
    // each test.
    static inline EVP_PKEY* key = nullptr;
    LoopbackServer server{LoopbackServer::Scheme::https};
    testing::TempHome home;
};

TEST_F(RemoteConfigRefreshOverHttps, CachesTheFirstGoodEnvelopeAndKeepsItAgainstWorseOnes) {
    server.route("GET", "/v4", LoopbackResponse(200, envelope(4, "model = \"four\"\n")));
    server.route("GET", "/v3", LoopbackResponse(200, envelope(3, "model = \"three\"\n")));
    server.route("GET", "/v4-again", LoopbackResponse(200, envelope(4, "model = \"four again\"\n")));
    // Pads a valid version-5 envelope past maxBytes, so only its size can reject it.
    server.route("GET", "/huge",
                 LoopbackResponse(200, envelope(5, "model = \"five\"\n") +
                                           std::string(RemoteConfigConstants::maxBytes, ' ')));
    // The five-second delay outlasts the 0.5-second timeout given to the second service.
    server.route("GET", "/slow",
                 LoopbackResponse(200, envelope(6, "model = \"six\"\n")).delayedBy(std::chrono::seconds(5)));

    const std::string gone = server.url("/gone");
    const std::string v4 = server.url("/v4");
    // /gone has no route, so the first URL fails and refresh goes on to /v4, which becomes the
    // cached source.
    auto first = service(gone + "," + v4);
    EXPECT_TRUE(first.refresh(context()).resourcePath("template.toml"));
    EXPECT_EQ(cachedTemplate(), "model = \"four\"\n");
    EXPECT_EQ(cachedSource(), v4);

    // Too large, older, too slow: the cached envelope stays in force with its source.
    auto second = service(server.url("/huge") + "," + server.url("/v3") + "," + server.url("/slow"), 0.5);
    EXPECT_TRUE(second.refresh(context()).resourcePath("template.toml"));
    EXPECT_EQ(cachedTemplate(), "model = \"four\"\n");
    EXPECT_EQ(cachedSource(), v4);

    // An envelope with the same version 4 does replace the cache, so only older versions are kept
    // out.
    auto third = service(server.url("/v4-again"));
    EXPECT_TRUE(third.refresh(context()).resourcePath("template.toml"));
    EXPECT_EQ(cachedTemplate(), "model = \"four again\"\n");
    EXPECT_EQ(cachedSource(), server.url("/v4-again"));
}

}  // namespace
}  // namespace kestrune
