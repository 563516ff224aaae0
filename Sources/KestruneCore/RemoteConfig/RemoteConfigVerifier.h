#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Domain/WallClock.h"
#include "RemoteConfig/RSASignatureVerifying.h"
#include "RemoteConfig/TrustedRemoteConfigKeys.h"
#include "Support/JSONValue.h"

namespace kestrune {

namespace RemoteConfigPayloadKeys {
inline constexpr std::string_view version = "version";
inline constexpr std::string_view siteId = "site_id";
inline constexpr std::string_view configVersion = "config_version";
inline constexpr std::string_view site = "site";
inline constexpr std::string_view legacyBranding = "branding";
inline constexpr std::string_view templateToml = "template_toml";
inline constexpr std::string_view diagnostics = "diagnostics";
inline constexpr std::string_view installer = "installer";
inline constexpr std::string_view expiresAt = "expires_at";
inline constexpr std::array<std::string_view, 4> requiredKeys = {site, templateToml, diagnostics, installer};
}  // namespace RemoteConfigPayloadKeys

// The one error of the signed-configuration check; `what()` is the reason.
class InvalidRemoteConfigError : public std::exception {
public:
    explicit InvalidRemoteConfigError(std::string reason) : reason_(std::move(reason)) {}
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

    bool operator==(const InvalidRemoteConfigError& other) const { return reason_ == other.reason_; }

private:
    std::string reason_;
};

// Resource file name ("site.json", "template.toml", "diagnostics.json", "installer.json") to file text.
using RemoteConfigResources = std::map<std::string, std::string>;

struct VerifiedRemoteConfig {
    JSONValue envelope;
    JSONValue payload;
    std::string payloadBytes;  // exactly the signed message
    RemoteConfigResources resources;
    std::string keyId;  // untrimmed
    std::int64_t configVersion = 0;

    bool operator==(const VerifiedRemoteConfig&) const = default;
};

// Checks a signed envelope and turns its payload into resource texts. Pure: no files, no network, no
// state; every function throws InvalidRemoteConfigError and nothing else.
namespace RemoteConfigVerifier {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;

VerifiedRemoteConfig verify(const JSONValue& envelope, const JSONValue& fallbackSitePayload,
                            const std::string& siteId, std::optional<std::int64_t> minConfigVersion,
                            const RemoteConfigKeyTable& trustedKeys, const WallClock& clock,
                            const RSASignatureVerifying& rsaVerifier);

void validatePayloadSchema(const JSONValue& payload, const std::string& siteId,
                           std::optional<std::int64_t> minConfigVersion, const WallClock& clock);

// Millisecond precision keeps every four-digit year in range.
Instant parseDateTimeUTC(std::string_view text);

RemoteConfigResources resourcesFromRemotePayload(const JSONValue& payload,
                                                 const JSONValue& fallbackSitePayload);
RemoteConfigResources siteResource(const JSONValue& section, const JSONValue& fallbackSitePayload);
std::string templateResource(const JSONValue& value);
JSONValue diagnosticsResource(const JSONValue& value);
JSONValue objectResource(const JSONValue& value, std::string_view field);
bool isNonEmptyStringList(const JSONValue& value);

std::string decodeBase64Url(std::string_view text, std::string_view field);
// `member` is the JWK member name ("n" or "e").
std::string decodeBase64UrlUInt(std::string_view text, std::string_view member);

bool verifyRS256Signature(std::string_view payloadBytes, std::string_view signature,
                          const RsaPublicJwk& publicKey, const RSASignatureVerifying& rsaVerifier);

namespace detail {
std::string normalizeFractionalSeconds(std::string_view text);
}  // namespace detail

}  // namespace RemoteConfigVerifier

}  // namespace kestrune
