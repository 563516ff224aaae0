#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installers/CodexMutationGate.h"
#include "Installers/CodexSemanticVersion.h"
#include "Installers/CodexUpdating.h"
#include "Installers/InstallerConstants.h"
#include "Installers/IsolatedNpmExecutionPolicy.h"
#include "Installers/NodeShell.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Updates an installed Codex CLI to the public registry's latest version, never to an older one. The
// registry is asked without the mutation gate; re-reading the installed version, deciding, installing and
// verifying happen while the process-wide gate is held. Immutable; copies share the gate.
class SystemCodexUpdater final : public CodexUpdating {
public:
    // `cacheDirectory` defaults to ".kestrune/npm-global/.update-cache" under the policy's home folder.
    // `registry` is the only registry asked and installed from; the build's public registry by default. An
    // empty one (a build that could not name it) skips the check, as does a prefix that
    // `destinationIsWritable` refuses.
    SystemCodexUpdater(NodeShell shell, const Environment& environment,
                       std::optional<std::string> cacheDirectory = std::nullopt,
                       std::string registry = defaultRegistry(),
                       NpmDestinationCheck destinationIsWritable = npmDestinationIsWritable);

    static std::string defaultRegistry();

    const NodeShell& shell() const { return shell_; }
    const std::string& cacheDirectory() const { return cacheDirectory_; }
    const IsolatedNpmExecutionPolicy& npmPolicy() const { return npmPolicy_; }
    const std::shared_ptr<CodexMutationGate>& mutationGate() const { return mutationGate_; }
    const std::string& registry() const { return registry_; }

    SystemCodexUpdateOutcome updateCodexIfNeeded(const SystemNodeRuntime& runtime,
                                                 const std::string& installedVersionOutput,
                                                 const CodexRecheck& recheck,
                                                 const CodexProgress& progress) const override;

private:
    SystemCodexUpdateOutcome decideAndUpdate(const AutomaticNpmDestination& destination,
                                             const CodexSemanticVersion& installed,
                                             const CodexSemanticVersion& latest, const CodexRecheck& recheck,
                                             const CodexProgress& progress) const;
    std::vector<std::string> npmWords(const AutomaticNpmDestination& destination,
                                      std::vector<std::string> subcommand) const;

    NodeShell shell_;
    IsolatedNpmExecutionPolicy npmPolicy_;  // before cacheDirectory_, whose default is under its home
    std::string cacheDirectory_;
    std::shared_ptr<CodexMutationGate> mutationGate_;
    std::string registry_;
    NpmDestinationCheck destinationIsWritable_;
};

}  // namespace kestrune
