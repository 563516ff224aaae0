#pragma once
#include <functional>
#include <optional>
#include <string>

#include "Installers/SystemNodeRuntime.h"

namespace kestrune {

// Receives one complete progress line per call; an empty function receives nothing.
using CodexProgress = std::function<void(const std::string& line)>;

// The `codex` that the user's login shell runs.
struct CodexProbe {
    std::string path;
    std::string version;  // the first line `codex --version` printed, trimmed of blanks

    bool operator==(const CodexProbe&) const = default;
};

// Either codexPath, version and installedVia are present and error is absent, or only error is present.
struct SystemCodexInstallOutcome {
    std::optional<std::string> codexPath;
    std::optional<std::string> version;
    std::optional<std::string> installedVia;  // "npm"
    std::optional<std::string> error;         // a Chinese text; npm output in it is already sanitized

    bool ok() const { return codexPath.has_value(); }
    bool operator==(const SystemCodexInstallOutcome&) const = default;
};

// Finding and installing the Codex CLI as the engine sees it. No operation throws: a cancellation of the
// caller's ambient stop token ends the running command and comes back as an absent value or a failure
// outcome. Thread-safe.
class CodexInstalling {
public:
    virtual ~CodexInstalling() = default;

    // Absent when no `codex` answers in the login shell.
    virtual std::optional<CodexProbe> probeCodex() const = 0;
    virtual std::optional<std::string> probeCodexVersion() const = 0;
    // What the installed Codex says when it refuses to load its configuration files (`codex login status`,
    // which works offline), from its "Error loading configuration" line on. Absent when it loads them, and
    // whenever it gives no such verdict (no codex, an older one without the subcommand, a time-out).
    virtual std::optional<std::string> probeCodexConfigurationRefusal() const = 0;
    // Installs `@openai/codex` (at `version`, or the registry's latest when absent) into the npm prefix of
    // `runtime`, holding the process-wide mutation gate from npm's start until the check after it. An empty
    // `progress` is allowed.
    virtual SystemCodexInstallOutcome installCodex(const SystemNodeRuntime& runtime,
                                                   const std::optional<std::string>& version,
                                                   const CodexProgress& progress) const = 0;
};

}  // namespace kestrune
