#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Installers/CodexInstalling.h"
#include "Installers/CodexMutationGate.h"
#include "Installers/InstallerConstants.h"
#include "Installers/IsolatedNpmExecutionPolicy.h"
#include "Installers/NodeShell.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Finds the login shell's `codex` and installs `@openai/codex` with npm into the found Node.js's own
// prefix, under the isolated npm policy, trying a chain of registries in one shell command. Immutable;
// copies share the process-wide mutation gate.
class SystemCodexInstaller final : public CodexInstalling {
public:
    // `cacheDirectory` defaults to ".kestrune/npm-global/.install-cache" under the policy's home folder.
    // `defaultRegistries` follow a valid KESTRUNE_NPM_REGISTRY; rows with an empty url are skipped. npm never
    // starts against a prefix that `destinationIsWritable` refuses.
    SystemCodexInstaller(
        NodeShell shell, Environment environment, std::optional<std::string> cacheDirectory = std::nullopt,
        std::vector<NpmRegistry> defaultRegistries = InstallerConstants::defaultNpmRegistries(),
        NpmDestinationCheck destinationIsWritable = npmDestinationIsWritable);

    const NodeShell& shell() const { return shell_; }
    const Environment& environment() const { return environment_; }
    const IsolatedNpmExecutionPolicy& npmPolicy() const { return npmPolicy_; }
    const std::string& cacheDirectory() const { return cacheDirectory_; }
    const std::shared_ptr<CodexMutationGate>& mutationGate() const { return mutationGate_; }

    std::optional<CodexProbe> probeCodex() const override;
    std::optional<std::string> probeCodexVersion() const override;
    // Every value Codex quotes from config.toml shows as "***"; the rest then goes through
    // sanitizedNpmDiagnostic (below) and its cut.
    std::optional<std::string> probeCodexConfigurationRefusal() const override;
    SystemCodexInstallOutcome installCodex(const SystemNodeRuntime& runtime,
                                           const std::optional<std::string>& version,
                                           const CodexProgress& progress) const override;

    // The registries an installation tries, in order: a valid custom registry, then the defaults.
    std::vector<NpmRegistry> npmRegistries() const;

private:
    SystemCodexInstallOutcome installCodexLocked(const AutomaticNpmDestination& destination,
                                                 const std::optional<std::string>& version,
                                                 const CodexProgress& progress) const;

    NodeShell shell_;
    Environment environment_;
    IsolatedNpmExecutionPolicy npmPolicy_;
    std::string cacheDirectory_;
    std::shared_ptr<CodexMutationGate> mutationGate_;
    std::vector<NpmRegistry> defaultRegistries_;
    NpmDestinationCheck destinationIsWritable_;
};

// npm's error output made fit for a failure text: credentials in URLs, auth-token settings, Authorization
// header values and npm access tokens are masked, then the text is cut to `limit` user-perceived
// characters followed by "\n...[npm output truncated]".
std::string sanitizedNpmDiagnostic(std::string_view text, std::size_t limit);

namespace detail {
// Every word single-quoted, joined by blanks: one npm command line of the installer and the updater.
std::string quotedCommandLine(const std::vector<std::string>& words);
}  // namespace detail

}  // namespace kestrune
