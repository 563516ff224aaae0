#pragma once
#include <functional>
#include <optional>
#include <string>

#include "Installers/SystemNodeInstallOutcome.h"
#include "Installers/SystemNodeRuntime.h"

namespace kestrune {

// Receives one complete progress line per call.
using NodeInstallProgress = std::function<void(const std::string& line)>;

// Finding or installing Node.js as the engine sees it. No operation throws: failures come back as absent
// values or as the outcome's text. Cancellation of the caller's ambient stop token ends the running
// command and is reported like any other failure, so the caller tests for it after the call. Thread-safe.
class NodeInstalling {
public:
    virtual ~NodeInstalling() = default;

    // Absent when no usable `node` answers.
    virtual std::optional<SystemNodeRuntime> probeNode() const = 0;
    // npm's version; the login shell's `npm` answers, whichever runtime is given.
    virtual std::optional<std::string> probeNpm(const SystemNodeRuntime& runtime) const = 0;
    // Whether npm can put global packages into the runtime's own prefix without administrator rights: false
    // for a layout with no safe npm destination, or one the current user cannot write to.
    virtual bool canInstallGlobalPackages(const SystemNodeRuntime& runtime) const = 0;
    // Reuses an installation of at least `requiredMajor` with a working npm whose global folder the user can
    // write to, else installs the major line of `version` (at least `requiredMajor`) through nvm. An empty
    // `progress` is allowed.
    virtual SystemNodeInstallOutcome ensureNode(const std::string& version, int requiredMajor,
                                                const NodeInstallProgress& progress) const = 0;
    // Makes new terminal windows load nvm; every failure is ignored.
    virtual void ensureLoginProfileSourcesNvm() const = 0;
};

}  // namespace kestrune
