#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/SiteResources.h"
#include "Domain/RuntimeConfig.h"
#include "Engine/InstallerEngine.h"
#include "Engine/RealInstallerEngine.h"
#include "InstallerRisk/InstallerRiskEnvelopeDiagnostics.h"
#include "Installers/InstallerConstants.h"
#include "Installers/SystemNodeInstaller.h"
#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiClientProtocol.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Builds a fresh engine for one installation; safe to call from any thread.
using EngineFactory = std::function<std::shared_ptr<InstallerEngine>(const RuntimeConfig&)>;

// What a real engine is built from: the process as it is at one moment, or a test machine.
struct AppContext {
    // Carries HOME = homeDirectory, so the installers, the remote-config cache and Codex's files agree on it.
    Environment environment;
    std::string homeDirectory;
    std::optional<std::string> siteDirectory;
    SystemNodeInstaller::Settings nodeInstallerSettings;
    // The Codex CLI installer's registry chain (after a valid KESTRUNE_NPM_REGISTRY).
    std::vector<NpmRegistry> npmRegistries = InstallerConstants::defaultNpmRegistries();
    // The registry the updater asks for the latest version; empty skips the check.
    std::string npmPublicRegistry;

    // The process environment, home folder and site folder read now, with the build's installer settings.
    static AppContext fromProcess();
};

// HOME when it is an absolute path, else the account's home from the password database, else "/".
std::string resolveHomeDirectory(const Environment& environment);

// The one place where real implementations are wired together.
struct AppEnvironment {
    EngineFactory engineFactory;
    RuntimeConfig runtimeConfig;

    // Built once: the packaged site (or the sample) and engines made from the process at each start.
    static const AppEnvironment& live();
    // `context` is called for every engine, so each installation sees the environment of its own start.
    static AppEnvironment makeEnvironment(const std::optional<std::string>& siteDirectory,
                                          std::function<AppContext()> context);

    static std::shared_ptr<InstallerEngine> makeRealEngine(const RuntimeConfig& config);
    static std::shared_ptr<InstallerEngine> makeRealEngine(const RuntimeConfig& config,
                                                           const AppContext& context);

    // A verified cached remote configuration, else the packaged one, else the sample. Never downloads and
    // never throws; blocks, so it runs away from the UI thread.
    static RuntimeConfig resolveRuntimeConfig();
    static RuntimeConfig resolveRuntimeConfig(const AppContext& context);

    // Nothing when site.json is missing, unreadable or does not decode.
    static std::optional<EmbeddedSiteResource> embeddedSiteResource(
        const std::optional<std::string>& siteDirectory);

    // The origin trimmed of whitespace and newlines and of every trailing "/", then "/v1".
    static std::string codexBaseURL(const RuntimeConfig& config);
    static RealInstallerEngineConfiguration makeEngineConfiguration(
        const RuntimeConfig& config, const std::string& homeDirectory,
        const std::optional<std::string>& siteDirectory);
    // KESTRUNE_INSTALLER_RISK_DEBUG: "1", "true", "yes" or "on", trimmed and in any case.
    static bool riskDebugEnabled(const std::optional<std::string>& value);

    // A new account-service client for `config` with its own transport and risk collector (time-out 20 s).
    // Throws what the client factory throws (e.g. for an empty origin).
    static std::shared_ptr<NewApiClient> makeAccountClient(
        const RuntimeConfig& config, const Environment& environment,
        std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink = nullptr);
    // The engine's client factory: ignores the origin the engine passes and makes a new client for `config`
    // at every call.
    static NewApiClientMaker makeClientFactory(const RuntimeConfig& config, const Environment& environment,
                                               std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink);
};

}  // namespace kestrune
