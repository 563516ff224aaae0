/*
 * Builds sealed risk envelopes on demand from a stored Base64 public key, a key id, a site id and
 * an installer version. make turns away a missing or blank key or id before any provider exists.
 * buildEnvelope decodes the key again on every call, gathers the facts, a nonce and the time, and
 * writes the canonical JSON through canonicalPlaintext. It then seals that JSON and wraps the
 * Base64 of the result. Every call, whatever its outcome, ends in exactly one report to the
 * optional diagnostics sink.
 */
#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "InstallerRisk/InstallerRiskConstants.h"
#include "Support/Base64.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// A decoded key of any other length is treated as no key.
inline constexpr std::size_t kPublicKeyBytes = 32;

// An absent or whitespace-only value becomes nullopt; anything else comes back trimmed, which is
// how make stores both the key and the id.
std::optional<std::string> trimmedNonBlank(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(*text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// The key's 32 bytes: trimmed, "=" appended up to a multiple of four, strict standard Base64 (so the
// URL-safe alphabet is refused).
std::optional<std::string> decodePublicKey(std::string_view publicKeyBase64) {
    std::string text = Unicode::trimWhitespaceAndNewlines(publicKeyBase64);
    if (text.empty()) {
        return std::nullopt;
    }
    // Restores dropped padding: 43 characters get one "=" to make 44, and 42 get two.
    if (text.size() % 4 != 0) {
        text.append(4 - text.size() % 4, '=');
    }
    auto bytes = Base64::decode(text);
    // A decode failure and a wrong length give the same nullopt, which buildEnvelope reports as no
    // key.
    if (!bytes || bytes->size() != kPublicKeyBytes) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

InstallerRiskEnvelopeProvider::InstallerRiskEnvelopeProvider(
    std::string publicKeyBase64, std::string keyId, std::string siteId, std::string installerVersion,
    std::shared_ptr<InstallerRiskCollector> collector, std::shared_ptr<SealedBoxSealing> sealer,
    std::shared_ptr<WallClock> clock, std::shared_ptr<RiskNonceProvider> nonceProvider,
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink)
    : publicKeyBase64_(std::move(publicKeyBase64)),
      keyId_(std::move(keyId)),
      siteId_(std::move(siteId)),
      installerVersion_(std::move(installerVersion)),
      collector_(std::move(collector)),
      sealer_(std::move(sealer)),
      clock_(std::move(clock)),
      nonceProvider_(std::move(nonceProvider)),
      diagnosticsSink_(std::move(diagnosticsSink)) {}

// Only presence is checked here; whether the key is valid Base64 of the right size is found out on
// each buildEnvelope call.
std::shared_ptr<InstallerRiskEnvelopeProvider> InstallerRiskEnvelopeProvider::make(
    const std::optional<std::string>& publicKeyBase64, const std::optional<std::string>& keyId,
    std::string siteId, std::string installerVersion, std::shared_ptr<InstallerRiskCollector> collector,
    std::shared_ptr<SealedBoxSealing> sealer, std::shared_ptr<WallClock> clock,
    std::shared_ptr<RiskNonceProvider> nonceProvider,
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink) {
    auto key = trimmedNonBlank(publicKeyBase64);
    auto id = trimmedNonBlank(keyId);
    if (!key || !id) {
        return nullptr;
    }
    return std::make_shared<InstallerRiskEnvelopeProvider>(
        std::move(*key), std::move(*id), std::move(siteId), std::move(installerVersion), std::move(collector),
        std::move(sealer), std::move(clock), std::move(nonceProvider), std::move(diagnosticsSink));
}

std::optional<RiskEnvelope> InstallerRiskEnvelopeProvider::buildEnvelope() const noexcept {
    std::optional<std::string> publicKey;
    bool keyIdBlank = true;
    // Any exception while reading the key or the id counts as no key rather than as a build error,
    // and no facts are collected.
    try {
        publicKey = decodePublicKey(publicKeyBase64_);
        keyIdBlank = Unicode::trimWhitespaceAndNewlines(keyId_).empty();
    } catch (...) {
        publicKey.reset();
    }
    if (!publicKey || keyIdBlank) {
        report(InstallerRiskEnvelopeOutcome::skippedNoPublicKey);
        return std::nullopt;
    }

    try {
        // A missing collaborator is turned into an exception so that the catch below reports it as
        // a build error.
        if (!collector_ || !sealer_ || !clock_ || !nonceProvider_) {
            throw std::logic_error("installer-risk provider without a collaborator");
        }
        // Facts, nonce and time are taken fresh on each call; ts is whole seconds since the
        // clock's epoch, truncated.
        const InstallerRiskRawFingerprint fingerprint = collector_->collect();
        const std::string nonce = nonceProvider_->nonce();
        const std::int64_t ts =
            std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count();
        const std::string plaintext = canonicalPlaintext(fingerprint, nonce, ts);
        // The sealer gets the 32 decoded raw key bytes, not the Base64 text.
        const std::string sealed = sealer_->seal(plaintext, *publicKey);
        std::optional<RiskEnvelope> envelope(std::in_place, InstallerRiskConstants::envelopeVersion,
                                             std::string(InstallerRiskConstants::algorithm), keyId_,
                                             Base64::encode(sealed));
        // The nonce length is counted in grapheme clusters and the sealed length in Base64
        // characters; both only feed the diagnostics record.
        const auto nonceLength = static_cast<std::int64_t>(Unicode::graphemeCount(nonce));
        report(InstallerRiskEnvelopeOutcome::built, nonceLength, ts,
               static_cast<std::int64_t>(envelope->sealedBase64.size()));
        return envelope;
    } catch (...) {
        // The caller decides what no envelope means; it never sees why.
        report(InstallerRiskEnvelopeOutcome::skippedBuildError);
        return std::nullopt;
    }
}

// The top-level members are fixed scalars plus the four fingerprint groups as nested objects.
// dumpsCanonical fixes the key order and the spacing, so identical inputs give identical bytes.
std::string InstallerRiskEnvelopeProvider::canonicalPlaintext(const InstallerRiskRawFingerprint& fingerprint,
                                                              const std::string& nonce,
                                                              std::int64_t ts) const {
    const JSONValue payload = JSONValue::object({
        {"v", JSONValue::integer(InstallerRiskConstants::payloadVersion)},
        {"source", JSONValue::string(std::string(InstallerRiskConstants::source))},
        {"client_stack", JSONValue::string(std::string(InstallerRiskConstants::clientStack))},
        {"installer_version", JSONValue::string(installerVersion_)},
        {"site_id", JSONValue::string(siteId_)},
        {"nonce", JSONValue::string(nonce)},
        {"ts", JSONValue::integer(ts)},
        {"platform", fingerprint.platform.json()},
        {"device", fingerprint.device.json()},
        {"environment", fingerprint.environment.json()},
        {"toolchain", fingerprint.toolchain.json()},
    });
    return PythonJSON::dumpsCanonical(payload);
}

// With no sink there is no record. Anything the sink throws is swallowed, so buildEnvelope keeps
// its noexcept promise and its result.
void InstallerRiskEnvelopeProvider::report(InstallerRiskEnvelopeOutcome outcome, std::int64_t nonceLength,
                                           std::int64_t timestampUnixSeconds,
                                           std::int64_t sealedLength) const noexcept {
    if (!diagnosticsSink_) {
        return;
    }
    try {
        diagnosticsSink_->record(InstallerRiskEnvelopeDiagnostics{outcome, nonceLength, timestampUnixSeconds,
                                                                  sealedLength, siteId_, installerVersion_});
    } catch (...) {
        // A sink must not turn an envelope into a failure.
    }
}

}  // namespace kestrune
