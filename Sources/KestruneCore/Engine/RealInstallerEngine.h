#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Configuration/CodexConfigStoring.h"
#include "Domain/WallClock.h"
#include "Engine/InstallerEngine.h"
#include "Installers/CodexInstalling.h"
#include "Installers/CodexUpdating.h"
#include "Installers/NodeInstalling.h"
#include "NewAPI/NewApiClientProtocol.h"

namespace kestrune {

struct RealInstallerEngineConfiguration {
    std::string apiOrigin;
    std::string targetBaseURL;
    std::string codexConfigPath;
    std::string authJSONPath;
    std::optional<std::string> templateTOMLPath;
    std::string nodeVersion;
    int nodeRequiredMajor = 20;

    bool operator==(const RealInstallerEngineConfiguration&) const = default;
};

// Called once per run with the API origin; may throw.
using NewApiClientMaker = std::function<std::shared_ptr<NewApiClientProtocol>(const std::string& apiOrigin)>;
// The installer-risk diagnostics lines of the run's sign-up or log-in.
using RiskDiagnosticsDrain = std::function<std::vector<std::string>()>;

// The installer the wizard really runs: fourteen steps through the account service, the toolchain installers
// and Codex's files, reported as one redacted event stream.
class RealInstallerEngine final : public InstallerEngine {
public:
    RealInstallerEngine(RealInstallerEngineConfiguration configuration, NewApiClientMaker clientFactory,
                        std::shared_ptr<NodeInstalling> nodeInstaller,
                        std::shared_ptr<CodexInstalling> codexInstaller,
                        std::shared_ptr<CodexUpdating> codexUpdater,
                        std::shared_ptr<CodexConfigStoring> configStore,
                        std::shared_ptr<const WallClock> clock,
                        std::optional<RiskDiagnosticsDrain> riskDiagnosticsDrain);

    InstallEventStream run(const AccountInput& input) const override;

    // The major version of a version text such as "v24.0.0"; 0 when it has none.
    static std::int64_t major(std::string_view version);

    struct Collaborators {
        RealInstallerEngineConfiguration configuration;
        NewApiClientMaker clientFactory;
        std::shared_ptr<NodeInstalling> nodeInstaller;
        std::shared_ptr<CodexInstalling> codexInstaller;
        std::shared_ptr<CodexUpdating> codexUpdater;
        std::shared_ptr<CodexConfigStoring> configStore;
        std::shared_ptr<const WallClock> clock;
        std::optional<RiskDiagnosticsDrain> riskDiagnosticsDrain;
    };

private:
    // Shared with every run, so a run outlives the engine that started it.
    std::shared_ptr<const Collaborators> collaborators_;
};

}  // namespace kestrune
