#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Domain/RuntimeConfig.h"
#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Where the envelope's key, key id and installer version come from: the environment before the site
// configuration, each chosen on its own.
struct InstallerRiskSettings {
    static constexpr std::string_view publicKeyEnvVar = "KESTRUNE_INSTALLER_RISK_PUBLIC_KEY";
    static constexpr std::string_view publicKeyIdEnvVar = "KESTRUNE_INSTALLER_RISK_PUBLIC_KEY_ID";
    static constexpr std::string_view defaultInstallerVersion = "1.0";

    std::optional<std::string> publicKeyBase64;  // never blank
    std::optional<std::string> publicKeyId;      // never blank
    std::string installerVersion;
    std::string siteId;

    // Trims the key and the key id, a blank one becoming nothing; keeps the other two as given.
    InstallerRiskSettings(std::optional<std::string> publicKeyBase64, std::optional<std::string> publicKeyId,
                          std::string installerVersion, std::string siteId);

    static InstallerRiskSettings resolve(const RuntimeConfig& config, const Environment& environment);

    bool isConfigured() const { return publicKeyBase64.has_value() && publicKeyId.has_value(); }

    std::shared_ptr<InstallerRiskEnvelopeProvider> makeProvider(
        std::shared_ptr<InstallerRiskCollector> collector, std::shared_ptr<SealedBoxSealing> sealer,
        std::shared_ptr<WallClock> clock, std::shared_ptr<RiskNonceProvider> nonceProvider,
        std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink = nullptr) const;

    bool operator==(const InstallerRiskSettings&) const = default;
};

}  // namespace kestrune
