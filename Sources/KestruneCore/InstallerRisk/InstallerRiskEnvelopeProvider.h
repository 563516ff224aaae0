#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Domain/WallClock.h"
#include "InstallerRisk/InstallerRiskCollector.h"
#include "InstallerRisk/InstallerRiskEnvelopeDiagnostics.h"
#include "InstallerRisk/InstallerRiskEnvelopeProviding.h"
#include "InstallerRisk/RiskNonceProvider.h"
#include "InstallerRisk/SealedBoxSealing.h"

namespace kestrune {

// Builds each envelope from scratch: decode the site's public key, collect the facts, draw a nonce, read
// the clock, write the canonical payload and seal it. Immutable; may be shared between threads.
class InstallerRiskEnvelopeProvider final : public InstallerRiskEnvelopeProviding {
public:
    InstallerRiskEnvelopeProvider(std::string publicKeyBase64, std::string keyId, std::string siteId,
                                  std::string installerVersion,
                                  std::shared_ptr<InstallerRiskCollector> collector,
                                  std::shared_ptr<SealedBoxSealing> sealer, std::shared_ptr<WallClock> clock,
                                  std::shared_ptr<RiskNonceProvider> nonceProvider,
                                  std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink);

    // The only way the system makes one: nothing (nullptr) when the key or the key id is absent or blank;
    // otherwise a provider holding both trimmed.
    static std::shared_ptr<InstallerRiskEnvelopeProvider> make(
        const std::optional<std::string>& publicKeyBase64, const std::optional<std::string>& keyId,
        std::string siteId, std::string installerVersion, std::shared_ptr<InstallerRiskCollector> collector,
        std::shared_ptr<SealedBoxSealing> sealer, std::shared_ptr<WallClock> clock,
        std::shared_ptr<RiskNonceProvider> nonceProvider,
        std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink = nullptr);

    // Never throws. Every attempt hands exactly one record to the sink (when there is one). A key that is
    // blank, not standard Base64 or not 32 bytes, or a blank key id, counts as no key and collects nothing;
    // any later failure counts as a build error.
    std::optional<RiskEnvelope> buildEnvelope() const noexcept override;

    // The payload: one object written compactly with sorted keys, as UTF-8. Equal inputs, equal bytes.
    std::string canonicalPlaintext(const InstallerRiskRawFingerprint& fingerprint, const std::string& nonce,
                                   std::int64_t ts) const;

    const std::string& publicKeyBase64() const { return publicKeyBase64_; }
    const std::string& keyId() const { return keyId_; }
    const std::string& siteId() const { return siteId_; }
    const std::string& installerVersion() const { return installerVersion_; }

private:
    // Hands the attempt's one record to the sink, if any; the numbers stay 0 unless it was built.
    void report(InstallerRiskEnvelopeOutcome outcome, std::int64_t nonceLength = 0,
                std::int64_t timestampUnixSeconds = 0, std::int64_t sealedLength = 0) const noexcept;

    std::string publicKeyBase64_;
    std::string keyId_;
    std::string siteId_;
    std::string installerVersion_;
    std::shared_ptr<InstallerRiskCollector> collector_;
    std::shared_ptr<SealedBoxSealing> sealer_;
    std::shared_ptr<WallClock> clock_;
    std::shared_ptr<RiskNonceProvider> nonceProvider_;
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink_;
};

}  // namespace kestrune
