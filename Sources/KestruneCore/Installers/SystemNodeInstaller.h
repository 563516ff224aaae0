#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "Installers/IsolatedNpmExecutionPolicy.h"
#include "Installers/NodeInstalling.h"
#include "Installers/NodeShell.h"
#include "Support/ProcessEnvironment.h"  // Environment

namespace kestrune {

// Finds the Node.js that the user's login shell runs and, when there is none of the required major with a
// working npm, installs one through nvm into the user's home (no administrator rights), then makes the
// user's shell profiles load nvm. Every command runs in the login shell after the nvm prelude, so what it
// finds is what a new terminal window finds. Holds no mutable state.
class SystemNodeInstaller final : public NodeInstalling {
public:
    // Where nvm and Node.js come from. The defaults are the build's; tests point them at loopback servers.
    struct Settings {
        Settings();

        std::string nvmInstallScriptURL;
        // A downloaded nvm installer runs only when its SHA-256 equals this (64 hex digits, any case).
        std::string nvmInstallScriptSHA256;
        std::string nvmNodeMirror;  // ends with "/"
    };

    // Reads KESTRUNE_NVM_INSTALL_URL and KESTRUNE_NODE_MIRROR from `environment`. An override URL is held to
    // the same digest; a mirror is used only when it is an https URL with a host. `destinationIsWritable`
    // decides whether a found Node.js's global npm folder is the user's to change.
    SystemNodeInstaller(NodeShell shell, Environment environment, Settings settings = Settings(),
                        NpmDestinationCheck destinationIsWritable = npmDestinationIsWritable);

    const NodeShell& shell() const { return shell_; }
    const Environment& environment() const { return environment_; }
    const Settings& settings() const { return settings_; }

    std::optional<SystemNodeRuntime> probeNode() const override;
    std::optional<std::string> probeNpm(const SystemNodeRuntime& runtime) const override;
    bool canInstallGlobalPackages(const SystemNodeRuntime& runtime) const override;
    SystemNodeInstallOutcome ensureNode(const std::string& version, int requiredMajor,
                                        const NodeInstallProgress& progress) const override;
    void ensureLoginProfileSourcesNvm() const override;

private:
    SystemNodeInstallOutcome installViaNvm(const std::string& version, int requiredMajor,
                                           const NodeInstallProgress& progress) const;
    void runProfileScript() const;
    std::optional<std::string> nonEmptyEnv(std::string_view name) const;
    std::string nodeMirror() const;

    NodeShell shell_;
    Environment environment_;
    Settings settings_;
    NpmDestinationCheck destinationIsWritable_;
};

}  // namespace kestrune
