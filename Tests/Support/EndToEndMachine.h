#pragma once
#include <optional>
#include <string>
#include <vector>

#include "Installers/SystemNodeInstaller.h"
#include "Support/FakeNodeMachine.h"
#include "Support/FakeRelay.h"
#include "Support/LoopbackServer.h"
#include "Support/ProcessEnvironment.h"
#include "Support/StaticNpmRegistry.h"
#include "Support/TempHome.h"

namespace kestrune::testing {

// One user's machine for whole installations and the peers it talks to, all inside a temporary home or on
// loopback: the account service is the relay, nvm's installer is served over HTTPS with its digest, the
// login shell and nvm are the fake machine's, and the Codex CLI (version 0.2.0) comes from the loopback
// registry through the machine's real npm.
class EndToEndMachine {
public:
    // Why whole runs cannot happen here (no node and npm on PATH, no bash), or nothing.
    static std::optional<std::string> unavailableReason();

    explicit EndToEndMachine(const NodeTools& tools);

    // What the installers and the account client see of the process environment.
    Environment environment() const;
    std::string codexFolder() const { return machine.home() + "/.codex"; }
    // Where nvm puts the Node.js the installer asks for.
    std::string nodeBin() const { return machine.nvmDirectory() + "/versions/node/v24.0.0/bin"; }
    // A Codex template whose provider `providerId` points at the relay and sends the key of auth.json.
    std::string templateText(const std::string& providerId) const;

    FakeRelay relay;
    TempHome temp;
    LoopbackServer nvmHost{LoopbackServer::Scheme::https};
    FakeNodeMachine machine;
    SystemNodeInstaller::Settings nodeSettings;
    StaticNpmRegistry registry;
};

// The bytes Codex's auth.json holds for `key`.
std::string codexAuthBytes(const std::string& key);
// Processes whose command line or environment mentions `text`: npm rewrites its command line, but keeps the
// environment it was given. A zombie shows neither, so it does not count.
std::vector<std::string> processesMentioning(const std::string& text);
// As processesMentioning, after giving killed processes a few seconds to vanish.
std::vector<std::string> processesLeftMentioning(const std::string& text);

}  // namespace kestrune::testing
