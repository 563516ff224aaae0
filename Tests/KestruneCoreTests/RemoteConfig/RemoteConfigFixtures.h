/*
 * Builds signed remote-configuration envelopes and the collaborators a RemoteConfigService needs,
 * so tests can run it on scripted inputs. payload assembles the document; signedEnvelope
 * serialises it canonically, base64url-encodes those bytes and signs the same bytes; envelopeText
 * renders the envelope as sorted, indented JSON, as a downloaded body. FakeRsaVerifier accepts
 * exactly what fakeSignature produces, and testKeys publishes one key under kKeyId whose modulus
 * is fakeModulus. makeService joins these with a map-backed environment, a fixed clock and the
 * caller's downloader.
 */
#pragma once
// Signed envelopes under a stand-in signature scheme, a scripted environment and downloader: enough to
// drive the remote-configuration service without real keys or a network.
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Domain/WallClock.h"
#include "RemoteConfig/RSASignatureVerifying.h"
#include "RemoteConfig/RemoteConfigDownloader.h"
#include "RemoteConfig/RemoteConfigEnvironment.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "RemoteConfig/TrustedRemoteConfigKeys.h"
#include "Support/Base64URL.h"
#include "Support/JSONValue.h"
#include "Support/PythonJSON.h"

namespace kestrune::testing {

inline constexpr std::string_view kSiteId = "acme";
inline constexpr std::string_view kKeyId = "test-key";

// A 2048-bit modulus of all one bits: every signature with a leading zero byte lies below it.
inline std::string fakeModulus() {
    return std::string(256, '\xff');
}

// The stand-in signature: a zero byte, then the message's SHA-256 digest repeated to the modulus length.
inline std::string fakeSignature(std::string_view message) {
    // SHA-256 writes 32 bytes; length receives the count EVP_Digest actually wrote and is the
    // period of the repetition below.
    unsigned char digest[32];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("digest");
    }
    // The leading zero byte keeps the value below the all-ones modulus. The loop then fills bytes
    // 1 to 255: the digest seven whole times (224 bytes) plus its first 31 bytes.
    std::string signature(1, '\0');
    while (signature.size() < 256) {
        // Subtracting one makes the index count from the first digest byte. At size 33 the index
        // wraps back to digest[0].
        signature.push_back(static_cast<char>(digest[(signature.size() - 1) % length]));
    }
    return signature;
}

class FakeRsaVerifier final : public RSASignatureVerifying {
public:
    // The key argument is ignored, so the outcome depends only on whether the signature equals the
    // one recomputed from the message on each call.
    bool verifyRS256(std::string_view, std::string_view signature, std::string_view message) const override {
        return signature == fakeSignature(message);
    }
};

inline RemoteConfigKeyTable testKeys() {
    // One entry, under kKeyId, with the modulus base64url-encoded without padding. An envelope
    // naming any other key id has no matching entry here.
    return {{std::string(kKeyId), RsaPublicJwk{"RSA", Base64URL::encodeNoPadding(fakeModulus()), "AQAB"}}};
}

inline JSONValue parsed(std::string_view text) {
    return PythonJSON::parse(text);
}

// A packaged site file with every required key; `extra` members are added (or replace).
inline JSONValue packagedSite(const JSONValue::Object& extra = {}) {
    JSONValue::Object site = {
        {"id", JSONValue::string(std::string(kSiteId))},
        {"display_name", JSONValue::string("Acme")},
        {"app_name", JSONValue::string("Acme Setup")},
        {"window_title", JSONValue::string("Acme Window")},
        {"header_title", JSONValue::string("Acme Header")},
        {"bundle_identifier", JSONValue::string("com.acme.setup")},
        {"api_origin", JSONValue::string("https://relay.acme.test")},
    };
    for (const auto& [key, value] : extra) {
        site[key] = value;
    }
    return JSONValue::object(std::move(site));
}

struct PayloadOptions {
    std::int64_t configVersion = 1;
    // By default the remote site carries one key that the packaged site also has and one that it
    // lacks. Setting this to nullopt makes payload emit a JSON null site.
    std::optional<JSONValue> site = parsed(R"({"display_name":"Acme Remote","not_packaged":"dropped"})");
    std::string templateToml = "model = \"remote\"\n";
    std::string siteId = std::string(kSiteId);
};

inline JSONValue payload(const PayloadOptions& options = {}) {
    JSONValue::Object members = {
        {"version", JSONValue::integer(1)},
        {"site_id", JSONValue::string(options.siteId)},
        {"config_version", JSONValue::integer(options.configVersion)},
        {"template_toml", JSONValue::string(options.templateToml)},
        {"diagnostics", parsed(R"({"lines":["relay reachable"]})")},
        {"installer", parsed(R"({"channel":"stable"})")},
    };
    // Assigned after the list so that an empty optional still produces a site member, as JSON
    // null.
    members["site"] = options.site.value_or(JSONValue::null());
    return JSONValue::object(std::move(members));
}

// `sign` replaces the signer, e.g. a real RSA key.
inline JSONValue signedEnvelope(const JSONValue& payloadValue, std::string_view keyId = kKeyId,
                                std::string (*sign)(std::string_view) = fakeSignature) {
    // These canonical bytes are both signed and embedded as the payload, so replacing either field
    // afterwards makes verification fail.
    const std::string bytes = PythonJSON::dumpsCanonical(payloadValue);
    return JSONValue::object({
        {"format", JSONValue::string("zandrel-remote-config-signed-v1")},
        {"alg", JSONValue::string("RS256")},
        {"key_id", JSONValue::string(std::string(keyId))},
        {"payload", JSONValue::string(Base64URL::encodeNoPadding(bytes))},
        {"signature", JSONValue::string(Base64URL::encodeNoPadding(sign(bytes)))},
    });
}

inline std::string envelopeText(const PayloadOptions& options = {}) {
    // This is the body a scripted downloader returns. The size-limit tests pad this string with
    // trailing spaces.
    return PythonJSON::dumpsSortedIndent2(signedEnvelope(payload(options))) + "\n";
}

class MapRemoteConfigEnvironment final : public RemoteConfigEnvironment {
public:
    MapRemoteConfigEnvironment(std::map<std::string, std::string> variables, std::string home)
        : variables_(std::move(variables)), home_(std::move(home)) {}

    std::optional<std::string> variable(std::string_view name) const override {
        const auto found = variables_.find(std::string(name));
        // Only names stored in the map are set. An entry stored with an empty value comes back as
        // an empty string, not nullopt.
        return found == variables_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    // The home folder is fixed at construction and never read from variables_, so a HOME entry in
    // the map changes nothing here.
    std::string homeDirectory() const override { return home_; }

private:
    std::map<std::string, std::string> variables_;
    std::string home_;
};

// Answers each URL with its scripted body (anything else throws) and records every URL asked for.
class ScriptedDownloader final : public RemoteConfigDownloader {
public:
    explicit ScriptedDownloader(std::map<std::string, std::string> bodies = {})
        : bodies_(std::move(bodies)) {}

    std::string fetch(const std::string& url) const override {
        // The lock guards fetched_, because refresh may call fetch on a background thread while a
        // test reads fetched().
        const std::lock_guard lock(mutex_);
        // The URL is recorded before the lookup, so requests that go on to throw are logged too.
        fetched_.push_back(url);
        const auto found = bodies_.find(url);
        if (found == bodies_.end()) {
            // Tests script a failing URL simply by leaving it out of bodies_.
            throw std::runtime_error("HTTP Error 404");
        }
        return found->second;
    }

    std::vector<std::string> fetched() const {
        const std::lock_guard lock(mutex_);
        // Returns a copy taken under the lock, so the caller never reads while fetch appends.
        return fetched_;
    }

private:
    std::map<std::string, std::string> bodies_;
    mutable std::mutex mutex_;
    // Mutable because fetch is const in the interface yet must record every call.
    mutable std::vector<std::string> fetched_;
};

inline std::shared_ptr<WallClock> fixedClock() {
    // 2026-01-01T00:00:00Z
    return std::make_shared<FixedWallClock>(
        std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
}

inline RemoteConfigService makeService(std::shared_ptr<RemoteConfigDownloader> downloader,
                                       std::map<std::string, std::string> variables,
                                       const std::string& home) {
    // Home is passed apart from the variables, so a HOME variable cannot move where the service
    // writes.
    return RemoteConfigService(std::move(downloader),
                               std::make_shared<MapRemoteConfigEnvironment>(std::move(variables), home),
                               fixedClock(), testKeys(), std::make_shared<FakeRsaVerifier>());
}

}  // namespace kestrune::testing
