/*
 * Resolves the installer-risk settings from the process environment and the runtime config, then
 * turns them into a provider. For the key and the key id, an environment variable wins over the
 * config value, and blank values count as unset on both sides. The installer version falls back to
 * a default, and the site id is the config's id.
 */
#include "InstallerRisk/InstallerRiskSettings.h"

#include <utility>

#include "Support/ProcessEnvironment.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Present and not blank after trimming white space and line breaks; the trimmed text.
std::optional<std::string> counting(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

using ProcessEnvironment::variable;

}  // namespace

// The constructor trims again, so settings built directly follow the same blank-means-absent rule
// as resolve.
InstallerRiskSettings::InstallerRiskSettings(std::optional<std::string> publicKeyBase64,
                                             std::optional<std::string> publicKeyId,
                                             std::string installerVersion, std::string siteId)
    : publicKeyBase64(counting(publicKeyBase64)),
      publicKeyId(counting(publicKeyId)),
      installerVersion(std::move(installerVersion)),
      siteId(std::move(siteId)) {}

InstallerRiskSettings InstallerRiskSettings::resolve(const RuntimeConfig& config,
                                                     const Environment& environment) {
    // Example: a variable set to "  " counts as unset, and the config key is used instead.
    auto key = counting(variable(environment, publicKeyEnvVar));
    if (!key) {
        key = counting(config.installerRiskPublicKeyBase64);
    }
    auto keyId = counting(variable(environment, publicKeyIdEnvVar));
    if (!keyId) {
        keyId = counting(config.installerRiskPublicKeyId);
    }
    auto version = counting(config.installerVersion);
    return InstallerRiskSettings(std::move(key), std::move(keyId),
                                 version ? std::move(*version) : std::string(defaultInstallerVersion),
                                 config.id);
}

// Returns nullptr whenever the key or the key id is absent, because make refuses those.
std::shared_ptr<InstallerRiskEnvelopeProvider> InstallerRiskSettings::makeProvider(
    std::shared_ptr<InstallerRiskCollector> collector, std::shared_ptr<SealedBoxSealing> sealer,
    std::shared_ptr<WallClock> clock, std::shared_ptr<RiskNonceProvider> nonceProvider,
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink) const {
    return InstallerRiskEnvelopeProvider::make(publicKeyBase64, publicKeyId, siteId, installerVersion,
                                               std::move(collector), std::move(sealer), std::move(clock),
                                               std::move(nonceProvider), std::move(diagnosticsSink));
}

}  // namespace kestrune
