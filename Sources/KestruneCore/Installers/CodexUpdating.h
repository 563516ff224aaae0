#pragma once
#include <functional>
#include <optional>
#include <string>

#include "Installers/CodexInstalling.h"
#include "Installers/SystemNodeRuntime.h"

namespace kestrune {

struct SystemCodexUpdateOutcome {
    bool ok = false;  // false only when an update was attempted and failed or was not confirmed
    std::string statusText;
    std::string detailText;
    bool updated = false;       // a newer version was installed and confirmed
    bool checkSkipped = false;  // the check was impossible; nothing was changed
    std::optional<std::string> installedVersion;
    std::optional<std::string> latestVersion;
    std::optional<std::string> verifiedVersion;  // what the re-check found after the decision

    bool operator==(const SystemCodexUpdateOutcome&) const = default;
};

// Finds the Codex CLI again; the engine passes one that probes the login shell.
using CodexRecheck = std::function<std::optional<CodexProbe>()>;

// Bringing an installed Codex CLI up to date as the engine sees it. Thread-safe.
class CodexUpdating {
public:
    virtual ~CodexUpdating() = default;

    // Installs the registry's latest version when it is newer than `installedVersionOutput` (what
    // `codex --version` printed), never an older one, and confirms it with `recheck`. Every failure is an
    // outcome; throws only CancellationError, when the caller's ambient stop token is stopped. An empty
    // `progress` is allowed.
    virtual SystemCodexUpdateOutcome updateCodexIfNeeded(const SystemNodeRuntime& runtime,
                                                         const std::string& installedVersionOutput,
                                                         const CodexRecheck& recheck,
                                                         const CodexProgress& progress) const = 0;
};

}  // namespace kestrune
