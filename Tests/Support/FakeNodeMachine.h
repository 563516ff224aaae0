#pragma once
#include <map>
#include <string>
#include <string_view>

#include "Support/LoopbackServer.h"
#include "Support/TempHome.h"

namespace kestrune::testing {

// A user's machine as the Node.js installer sees it, built inside a TempHome: a home folder whose path has a
// blank, a fake login shell, a search path that holds only the tools the scripts need, and fake node, npm,
// nvm and nvm installer that log every call. Nothing reaches outside the TempHome.
//
//     FakeNodeMachine machine(temp, {.shellName = "bash"});
//     NodeShell shell(std::make_shared<FoundationCommandRunner>(), machine.shellEnvironment());
class FakeNodeMachine {
public:
    struct Options {
        // The base name SHELL has inside the login shell, which picks the profile files; empty: SHELL unset.
        std::string shellName = "zsh";
        // What really runs the login shell's script: "bash" or "zsh" (found on the real search path).
        std::string interpreter = "bash";
        // A PEM file curl trusts inside the login shell (the loopback server's certificate).
        std::string certificateFile;
        // When both are set, the fake node and npm still answer `--version` themselves but hand every other
        // call to these real programs, so packages really install into, and run from, the fake prefix.
        std::string realNodePath;
        std::string realNpmPath;
    };

    explicit FakeNodeMachine(const TempHome& temp) : FakeNodeMachine(temp, Options()) {}
    FakeNodeMachine(const TempHome& temp, Options options);

    // False when the interpreter asked for is not installed; the test should skip.
    bool available() const { return !interpreterPath_.empty(); }

    const std::string& home() const { return home_; }  // "<temp>/user home"
    const std::string& loginShell() const { return loginShell_; }
    // The environment to build a NodeShell from: SHELL names the fake login shell.
    std::map<std::string, std::string> shellEnvironment() const { return {{"SHELL", loginShell_}}; }
    std::string nvmDirectory() const { return home_ + "/.nvm"; }
    // TMPDIR inside the login shell; a script that cleans up leaves it empty.
    const std::string& temporaryDirectory() const { return temporaryDirectory_; }

    // Puts `node` printing `version` (and `npm` unless `withNpm` is false) on the search path, outside nvm.
    // They forward like the nvm ones when the options name real programs.
    void installSystemNode(std::string_view version, bool withNpm = true) const;
    // Leaves nvm installed, as its installer would.
    void installNvm() const;
    // The installer script that, run with bash, installs the fake nvm (logging "installer").
    std::string nvmInstallerScript() const;

    // Every call of the fake tools, one line each: "node --version", "nvm install 24",
    // "nvm mirror <NVM_NODEJS_ORG_MIRROR>", "installer".
    std::string log() const;

private:
    const TempHome& temp_;
    std::string home_;
    std::string loginShell_;
    std::string interpreterPath_;
    std::string templates_;
    std::string temporaryDirectory_;
    std::string logFile_;
};

// Serves `script` over the loopback server at `path`; returns its URL.
std::string serveScript(LoopbackServer& server, const std::string& path, const std::string& script);
// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace kestrune::testing
