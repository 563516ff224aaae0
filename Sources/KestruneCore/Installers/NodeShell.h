#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Installers/CommandRunner.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Runs the installers' scripts: in the user's login shell after loading nvm, or in /bin/sh with an exact
// environment. Immutable; concurrent runs are independent children.
class NodeShell {
public:
    // Loads nvm and the user's default Node.js when nvm is installed; prints nothing and never fails.
    static constexpr std::string_view nvmPrelude =
        "export NVM_DIR=\"${NVM_DIR:-$HOME/.nvm}\"\n"
        "if [ -s \"$NVM_DIR/nvm.sh\" ]; then\n"
        "  . \"$NVM_DIR/nvm.sh\" >/dev/null 2>&1\n"
        "  nvm use --silent default >/dev/null 2>&1 || true\n"
        "fi\n";

    // `environment` is read here (for SHELL) and not kept.
    NodeShell(std::shared_ptr<CommandRunner> commandRunner, const Environment& environment);

    const std::shared_ptr<CommandRunner>& commandRunner() const { return commandRunner_; }
    const std::string& loginShell() const { return loginShell_; }

    // The login shell with "-ilc" and the prelude followed by `script`; the child inherits the
    // application's environment. A non-zero exit is a result; the runner's errors pass through.
    CommandResult run(const std::string& script, double timeout) const;
    // /bin/sh -c `script` with exactly `environment`: nothing inherited, no login files. A stop gives the
    // script's processes `killGrace` seconds after SIGTERM.
    CommandResult runIsolated(const std::string& script, const Environment& environment, double timeout,
                              double killGrace = CommandRunner::defaultKillGrace) const;

    // The tab-separated fields of the last line that starts with `marker` and a tab, each trimmed of
    // blanks; std::nullopt when no line does.
    static std::optional<std::vector<std::string>> markedFields(std::string_view output,
                                                                std::string_view marker);

private:
    std::shared_ptr<CommandRunner> commandRunner_;
    std::string loginShell_;
};

// `value` as one single-quoted shell word: safe for any text, quotes, "$(...)" and line breaks included.
std::string shellSingleQuote(std::string_view value);

}  // namespace kestrune
