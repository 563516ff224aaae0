/*
 * Builds one client per call from the runtime configuration. Installer-risk settings are resolved
 * from the configuration and the environment, and feed an envelope provider together with the
 * factory's shared collaborators. The transport comes from the replaceable factory.
 */
#include "NewAPI/NewApiClientFactory.h"

#include <utility>

#include "InstallerRisk/InstallerRiskEnvelopeProvider.h"
#include "InstallerRisk/InstallerRiskSettings.h"
#include "NewAPI/CurlNewApiTransport.h"

namespace kestrune {

NewApiClientFactory::TransportFactory NewApiClientFactory::defaultTransportFactory() {
    return [] { return std::make_shared<CurlNewApiTransport>(); };
}

std::shared_ptr<NewApiClient> NewApiClientFactory::makeClient(const RuntimeConfig& config) const {
    const InstallerRiskSettings settings = InstallerRiskSettings::resolve(config, environment);
    std::shared_ptr<InstallerRiskEnvelopeProviding> provider = InstallerRiskEnvelopeProvider::make(
        settings.publicKeyBase64, settings.publicKeyId, settings.siteId, settings.installerVersion, collector,
        sealer, clock, nonceProvider, diagnosticsSink);
    // An empty factory function and one that returns null both end in the curl fallback below.
    std::shared_ptr<NewApiTransport> transport = transportFactory ? transportFactory() : nullptr;
    // A client without a transport could only fail later, at its first request.
    if (!transport) {
        transport = std::make_shared<CurlNewApiTransport>();
    }
    return std::make_shared<NewApiClient>(config.apiOrigin, std::move(transport), timeoutSeconds,
                                          std::move(provider));
}

}  // namespace kestrune
