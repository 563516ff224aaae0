#include "Support/EndToEndMachine.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "Support/FileSystem.h"

namespace kestrune::testing {

namespace {

FakeNodeMachine::Options machineOptions(const NodeTools& tools, const LoopbackServer& nvmHost) {
    FakeNodeMachine::Options options;
    options.shellName = "zsh";
    options.interpreter = "bash";
    options.certificateFile = nvmHost.certificatePath();
    options.realNodePath = tools.nodePath;
    options.realNpmPath = tools.npmPath;
    return options;
}

}  // namespace

std::optional<std::string> EndToEndMachine::unavailableReason() {
    if (!NodeTools::find()) {
        return "node and npm are not on PATH";
    }
    const TempHome probe;
    FakeNodeMachine::Options bash;
    bash.interpreter = "bash";
    if (!FakeNodeMachine(probe, bash).available()) {
        return "bash is not installed";
    }
    return std::nullopt;
}

EndToEndMachine::EndToEndMachine(const NodeTools& tools)
    : machine(temp, machineOptions(tools, nvmHost)), registry(tools) {
    const std::string script = machine.nvmInstallerScript();
    nodeSettings.nvmInstallScriptURL = serveScript(nvmHost, "/nvm/install.sh", script);
    nodeSettings.nvmInstallScriptSHA256 = sha256Hex(script);
    nodeSettings.nvmNodeMirror = "https://127.0.0.1:9/mirror/";
    registry.publish("0.2.0");
}

Environment EndToEndMachine::environment() const {
    Environment result = temp.environment(machine.loginShell());
    result["HOME"] = machine.home();
    return result;
}

std::string EndToEndMachine::templateText(const std::string& providerId) const {
    return "model = \"gpt-4o\"\n"
           "model_provider = \"" +
           providerId +
           "\"\n"
           "\n"
           "[model_providers." +
           providerId +
           "]\n"
           "name = \"Relay\"\n"
           "base_url = \"" +
           relay.origin() +
           "/v1\"\n"
           "wire_api = \"responses\"\n"
           "requires_openai_auth = true\n";
}

std::string codexAuthBytes(const std::string& key) {
    return "{\n  \"OPENAI_API_KEY\": \"" + key + "\"\n}\n";
}

std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    for (const auto& name : folderEntries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string seen;
        try {
            seen = FileSystem::readFile("/proc/" + name + "/cmdline") + '\0' +
                   FileSystem::readFile("/proc/" + name + "/environ");
        } catch (const std::exception&) {
            continue;  // gone meanwhile
        }
        std::replace(seen.begin(), seen.end(), '\0', ' ');
        if (seen.find(text) != std::string::npos) {
            found.push_back(name + ": " + seen.substr(0, 200));
        }
    }
    return found;
}

std::vector<std::string> processesLeftMentioning(const std::string& text) {
    std::vector<std::string> left = processesMentioning(text);
    for (int attempt = 0; attempt < 50 && !left.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processesMentioning(text);
    }
    return left;
}

}  // namespace kestrune::testing
