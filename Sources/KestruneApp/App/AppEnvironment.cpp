/*
 * Wires the real implementations of the installer app together. live() builds one AppEnvironment,
 * and its engine factory calls a context provider for every engine. makeRealEngine turns a
 * RuntimeConfig and an AppContext into an installer engine: shared shell, installers, file paths,
 * a clock and a client factory. The risk-diagnostics recorder is added only when the debug
 * variable asks for it. resolveRuntimeConfig and embeddedSiteResource read the packaged site.json.
 * The packaged file is then checked against a remote-config cache, and any failure falls back to
 * the packaged or sample configuration.
 */
#include "App/AppEnvironment.h"

#include <array>
#include <exception>
#include <string_view>
#include <utility>

#include "App/SampleSite.h"
#include "Configuration/CodexConfigStore.h"
#include "Configuration/RuntimeConfigLoader.h"
#include "Domain/WallClock.h"
#include "InstallerRisk/InstallerRiskDiagnosticsRecorder.h"
#include "InstallerRisk/LibsodiumSealedBox.h"
#include "InstallerRisk/SystemInstallerRiskCollector.h"
#include "InstallerRisk/UUIDNonceProvider.h"
#include "Installers/FoundationCommandRunner.h"
#include "Installers/NodeShell.h"
#include "Installers/SystemCodexInstaller.h"
#include "Installers/SystemCodexUpdater.h"
#include "NewAPI/NewApiClientFactory.h"
#include "RemoteConfig/OpenSslRsaSignatureVerifier.h"
#include "RemoteConfig/RemoteConfigDownloader.h"
#include "RemoteConfig/RemoteConfigEnvironment.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "RemoteConfig/TrustedRemoteConfigKeys.h"
#include "Support/FileSystem.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// Environment variable read by riskDebugEnabled, and the values that switch it on after trimming
// and lowercasing.
constexpr std::string_view kRiskDebugVariable = "KESTRUNE_INSTALLER_RISK_DEBUG";
constexpr std::array<std::string_view, 4> kRiskDebugOnValues = {"1", "true", "yes", "on"};
// Time-out for each account-service client made by makeAccountClient.
constexpr double kAccountClientTimeoutSeconds = 20;

using ProcessEnvironment::variable;

}  // namespace

std::string resolveHomeDirectory(const Environment& environment) {
    // A relative HOME would put Codex's files under whatever folder the program was started from.
    if (const auto home = variable(environment, "HOME"); home && !home->empty() && home->front() == '/') {
        return *home;
    }
    // The account's home from the password database passes only under the same absolute-path test.
    if (auto home = ProcessEnvironment::accountHomeDirectory(); home && home->front() == '/') {
        return *home;
    }
    // Neither source gave an absolute path; makeEngineConfiguration then puts Codex's folder at
    // "/.codex".
    return "/";
}

AppContext AppContext::fromProcess() {
    AppContext context;
    // The snapshot is a copy, so the change below affects only this context, not the running
    // process.
    context.environment = ProcessEnvironment::snapshot();
    context.homeDirectory = resolveHomeDirectory(context.environment);
    // HOME is replaced with the resolved value; a relative HOME such as "tmp" becomes the absolute
    // home found above.
    context.environment["HOME"] = context.homeDirectory;
    context.siteDirectory = SiteResources::locateSiteDirectory();
    context.npmPublicRegistry = SystemCodexUpdater::defaultRegistry();
    return context;
}

const AppEnvironment& AppEnvironment::live() {
    // A function-local static, so it is built once, on first call, and the language makes that
    // first call thread-safe.
    static const AppEnvironment environment =
        makeEnvironment(SiteResources::locateSiteDirectory(), [] { return AppContext::fromProcess(); });
    return environment;
}

AppEnvironment AppEnvironment::makeEnvironment(const std::optional<std::string>& siteDirectory,
                                               std::function<AppContext()> context) {
    AppEnvironment environment;
    // The provider is moved into the factory and called anew on each factory call, not once here.
    environment.engineFactory = [context = std::move(context)](const RuntimeConfig& config) {
        return makeRealEngine(config, context());
    };
    const auto embedded = embeddedSiteResource(siteDirectory);
    // Uses the packaged configuration as decoded, with no remote-cache lookup;
    // resolveRuntimeConfig is the path that consults the cache.
    environment.runtimeConfig = embedded ? embedded->config : sampleZandrel();
    return environment;
}

std::shared_ptr<InstallerEngine> AppEnvironment::makeRealEngine(const RuntimeConfig& config) {
    return makeRealEngine(config, AppContext::fromProcess());
}

std::shared_ptr<InstallerEngine> AppEnvironment::makeRealEngine(const RuntimeConfig& config,
                                                                const AppContext& context) {
    const Environment& environment = context.environment;
    // One shell, with one command runner and the context's environment, is shared by all three
    // installers below.
    const NodeShell shell(std::make_shared<FoundationCommandRunner>(), environment);
    auto nodeInstaller =
        std::make_shared<SystemNodeInstaller>(shell, environment, context.nodeInstallerSettings);
    auto codexInstaller =
        std::make_shared<SystemCodexInstaller>(shell, environment, std::nullopt, context.npmRegistries);
    auto codexUpdater =
        std::make_shared<SystemCodexUpdater>(shell, environment, std::nullopt, context.npmPublicRegistry);

    // Paths are derived from the context's resolved home, matching the HOME written into its
    // environment.
    auto configuration = makeEngineConfiguration(config, context.homeDirectory, context.siteDirectory);

    std::shared_ptr<InstallerRiskDiagnosticsRecorder> recorder;
    // Without the variable the recorder stays null, so the client factory gets no diagnostics sink
    // and the engine gets no drain.
    if (riskDebugEnabled(variable(environment, kRiskDebugVariable))) {
        recorder = std::make_shared<InstallerRiskDiagnosticsRecorder>();
    }

    // The recorder is passed as the diagnostics sink, so every client made for this engine records
    // into the same recorder.
    NewApiClientMaker clientFactory = makeClientFactory(config, environment, recorder);

    std::optional<RiskDiagnosticsDrain> drain;
    if (recorder) {
        // The lambda holds its own shared_ptr, keeping the recorder alive for as long as the
        // engine keeps the drain.
        drain = [recorder] { return recorder->drainFormatted(); };
    }

    // The same clock instance is given to the config store and to the engine.
    auto clock = std::make_shared<SystemWallClock>();
    return std::make_shared<RealInstallerEngine>(
        std::move(configuration), std::move(clientFactory), std::move(nodeInstaller),
        std::move(codexInstaller), std::move(codexUpdater),
        std::make_shared<CodexConfigStore>(clock, context.homeDirectory), clock, std::move(drain));
}

RuntimeConfig AppEnvironment::resolveRuntimeConfig() {
    return resolveRuntimeConfig(AppContext::fromProcess());
}

RuntimeConfig AppEnvironment::resolveRuntimeConfig(const AppContext& context) {
    const auto embedded = embeddedSiteResource(context.siteDirectory);
    // Without a decodable site.json there is no packaged file to compare with the cache, so the
    // sample is returned at once.
    if (!embedded) {
        return sampleZandrel();
    }
    // Every exception from building the service or from the loader lands in the catch below, which
    // is what keeps this function from throwing.
    try {
        RemoteConfigService service(std::make_shared<CurlRemoteConfigDownloader>(),
                                    std::make_shared<SystemRemoteConfigEnvironment>(context.environment),
                                    std::make_shared<SystemWallClock>(), TrustedRemoteConfigKeys::keys(),
                                    std::make_shared<OpenSslRsaSignatureVerifier>());
        // Gives the loader the packaged file's path, raw text and site id together with the
        // service.
        return RuntimeConfigLoader::resolveCacheFirst(embedded->path, embedded->text, embedded->config.id,
                                                      service);
    } catch (const std::exception&) {
        // Any failure falls back to the configuration decoded from the packaged file.
        return embedded->config;
    }
}

std::optional<EmbeddedSiteResource> AppEnvironment::embeddedSiteResource(
    const std::optional<std::string>& siteDirectory) {
    const auto path = SiteResources::resourcePath(siteDirectory, SiteResources::siteJSONName);
    // No path from SiteResources means there is no packaged site to read.
    if (!path) {
        return std::nullopt;
    }
    try {
        std::string text = FileSystem::readFile(*path);
        // Text that is not valid UTF-8 is rejected before decoding.
        if (!Unicode::isValidUTF8(text)) {
            return std::nullopt;
        }
        // Both the read and the decode may throw; the catch turns either failure into nothing.
        RuntimeConfig config = RuntimeConfigLoader::decode(text);
        return EmbeddedSiteResource{*path, std::move(text), std::move(config)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string AppEnvironment::codexBaseURL(const RuntimeConfig& config) {
    std::string origin = Unicode::trimWhitespaceAndNewlines(config.apiOrigin);
    // Strips every trailing slash: an origin ending in "//" plus a newline loses the newline in
    // the trim and both slashes here. An empty origin gives "/v1".
    while (!origin.empty() && origin.back() == '/') {
        origin.pop_back();
    }
    return origin + "/v1";
}

RealInstallerEngineConfiguration AppEnvironment::makeEngineConfiguration(
    const RuntimeConfig& config, const std::string& homeDirectory,
    const std::optional<std::string>& siteDirectory) {
    // A home of "/" is dropped so the folder is "/.codex", not "//.codex"; a home of "/home/u"
    // gives "/home/u/.codex".
    const std::string codexFolder = (homeDirectory == "/" ? std::string() : homeDirectory) + "/.codex";
    RealInstallerEngineConfiguration configuration;
    configuration.apiOrigin = config.apiOrigin;
    configuration.targetBaseURL = codexBaseURL(config);
    configuration.codexConfigPath = codexFolder + "/config.toml";
    configuration.authJSONPath = codexFolder + "/auth.json";
    // The template path is empty when the site folder holds no template resource.
    configuration.templateTOMLPath = SiteResources::resourcePath(siteDirectory, SiteResources::templateName);
    configuration.nodeVersion = std::string(InstallerConstants::defaultNodeVersion);
    configuration.nodeRequiredMajor = 20;
    return configuration;
}

bool AppEnvironment::riskDebugEnabled(const std::optional<std::string>& value) {
    if (!value) {
        return false;
    }
    // " On\n" trims to "On" and lowercases to "on", which matches; "2" or "enabled" match nothing
    // and give false.
    const std::string normalised = Unicode::lowercased(Unicode::trimWhitespaceAndNewlines(*value));
    for (const auto on : kRiskDebugOnValues) {
        if (normalised == on) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<NewApiClient> AppEnvironment::makeAccountClient(
    const RuntimeConfig& config, const Environment& environment,
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink) {
    NewApiClientFactory factory;
    factory.environment = environment;
    // Each client gets its own risk collector, built on a new command runner over the given
    // environment.
    factory.collector = std::make_shared<SystemInstallerRiskCollector>(
        std::make_shared<FoundationCommandRunner>(), environment);
    factory.sealer = std::make_shared<LibsodiumSealedBox>();
    factory.clock = std::make_shared<SystemWallClock>();
    factory.nonceProvider = std::make_shared<UUIDNonceProvider>();
    // May be null, in which case the client is made without a diagnostics sink.
    factory.diagnosticsSink = std::move(diagnosticsSink);
    factory.timeoutSeconds = kAccountClientTimeoutSeconds;
    return factory.makeClient(config);
}

NewApiClientMaker AppEnvironment::makeClientFactory(
    const RuntimeConfig& config, const Environment& environment,
    std::shared_ptr<InstallerRiskDiagnosticsSink> diagnosticsSink) {
    // The engine hands over its own origin; the client is made for the configuration it was built from.
    return
        [config, environment, diagnosticsSink](const std::string&) -> std::shared_ptr<NewApiClientProtocol> {
            // Copies of config, environment and sink are captured, so the factory stays valid
            // after the caller's values are gone. Each call builds a new client.
            return makeAccountClient(config, environment, diagnosticsSink);
        };
}

}  // namespace kestrune
