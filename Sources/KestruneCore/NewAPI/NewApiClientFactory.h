#pragma once
#include <functional>
#include <memory>

#include "Domain/RuntimeConfig.h"
#include "Domain/WallClock.h"
#include "InstallerRisk/InstallerRiskCollector.h"
#include "InstallerRisk/InstallerRiskEnvelopeDiagnostics.h"
#include "InstallerRisk/RiskNonceProvider.h"
#include "InstallerRisk/SealedBoxSealing.h"
#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiTransport.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Makes one account-service client per installation run or per action, each with a transport of its own
// and an envelope provider when the site's installer-risk key is configured. A plain value: copy it to any
// thread.
struct NewApiClientFactory {
    using TransportFactory = std::function<std::shared_ptr<NewApiTransport>()>;

    // The process environment, read for the installer-risk key and key id.
    Environment environment;
    std::shared_ptr<InstallerRiskCollector> collector;
    std::shared_ptr<SealedBoxSealing> sealer;
    std::shared_ptr<WallClock> clock;
    std::shared_ptr<RiskNonceProvider> nonceProvider;
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink;  // may be null
    // Called once per client, from any thread; a new CurlNewApiTransport unless replaced.
    TransportFactory transportFactory = defaultTransportFactory();
    double timeoutSeconds = NewApiConstants::defaultTimeoutSeconds;

    static TransportFactory defaultTransportFactory();

    // A new client for the configuration's origin. Without a usable key and key id it has no envelope
    // provider, so it cannot sign up or log in. Throws NewApiError::client "api_origin must not be empty"
    // for a blank origin.
    std::shared_ptr<NewApiClient> makeClient(const RuntimeConfig& config) const;
};

}  // namespace kestrune
