#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Installers/FoundationCommandRunner.h"
#include "Installers/NodeShell.h"
#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

std::shared_ptr<CommandRunner> systemRunner() {
    return std::make_shared<FoundationCommandRunner>();
}

Environment parseEnviron(const std::string& bytes) {
    Environment environment;
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string entry = bytes.substr(start, end - start);
        const auto equals = entry.find('=');
        environment.emplace(entry.substr(0, equals),
                            equals == std::string::npos ? "" : entry.substr(equals + 1));
        start = end + 1;
    }
    return environment;
}

TEST(NodeShellIntegration, RunIsolatedGivesTheShellExactlyTheEnvironment) {
    if (access("/proc/self/environ", R_OK) != 0) {
        GTEST_SKIP() << "no /proc to read a process's initial environment from";
    }
    const NodeShell shell(systemRunner(), {{"SHELL", "/bin/sh"}});
    const Environment environments[] = {
        {},
        {{"HOME", "/nowhere"}, {"EMPTY", ""}, {"MULTI", "a b\nc=d"}, {"PATH", "/usr/bin:/bin"}},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(environment.size());
        // What the shell was started with, before it adds variables of its own (PWD).
        const auto result = shell.runIsolated("/bin/cat /proc/$$/environ", environment, 30);
        ASSERT_EQ(result.exitCode, 0) << result.stderr;
        auto observed = parseEnviron(result.stdout);
        // The one variable the runner adds: the marker by which it finds the run's escaped processes.
        observed.erase(std::string(FoundationCommandRunner::kRunMarkerVariable));
        EXPECT_EQ(observed, environment);
    }
}

TEST(NodeShellIntegration, QuotedValuesReachTheShellUnchanged) {
    const NodeShell shell(systemRunner(), {{"SHELL", "/bin/sh"}});
    const std::string values[] = {
        "",
        "plain",
        "it's",
        "''",
        "'\\''",
        "$(echo injected) `echo injected` $HOME ${X:-y} $((1+1))",
        "two\nlines\n\n",
        "tab\there; echo injected &",
        "back\\slash \\n \\\\",
        "-n",
        "*",
        "非 ASCII テキスト ✓",
    };
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        const auto result =
            shell.runIsolated("printf '%s' " + shellSingleQuote(value), {{"HOME", "/h"}, {"X", "x"}}, 30);
        EXPECT_EQ(result.exitCode, 0) << result.stderr;
        EXPECT_EQ(result.stdout, value);
    }
}

// The prelude must work in every shell that may be the login shell, with and without nvm.
TEST(NodeShellIntegration, PreludeLoadsNvmQuietlyAndNeverFailsTheScript) {
    const TempHome home;
    // A stand-in for nvm: records how it was called, is noisy and fails, as a broken default can.
    const std::string fakeNvm =
        "FAKE_NVM_LOADED=yes\n"
        "nvm() { printf '%s\\n' \"$*\" >> \"$NVM_DIR/calls\"; echo noisy; echo noisy >&2; return 3; }\n";
    home.write(".nvm/nvm.sh", fakeNvm);
    home.write("custom nvm/nvm.sh", fakeNvm);
    const std::string script =
        "printf '\\nKESTRUNE_NODE\\t%s\\t%s\\n' \"$NVM_DIR\" \"${FAKE_NVM_LOADED:-no}\"";

    struct Case {
        const char* name;
        std::optional<std::string> nvmDir;
        std::string expectedDir;
        const char* loaded;
    };
    const Case cases[] = {
        {"default folder", std::nullopt, home.file(".nvm"), "yes"},
        {"folder from NVM_DIR", home.file("custom nvm"), home.file("custom nvm"), "yes"},
        {"no nvm", home.file("absent"), home.file("absent"), "no"},
    };
    const auto runner = systemRunner();
    for (const char* shellPath : {"/bin/sh", "/bin/bash", "/bin/zsh"}) {
        if (access(shellPath, X_OK) != 0) {
            continue;
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(shellPath) + ": " + c.name);
            Environment environment = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
            if (c.nvmDir) {
                environment["NVM_DIR"] = *c.nvmDir;
            }
            FileSystem::removeFile(c.expectedDir + "/calls");
            const auto result = runner->run(shellPath, {"-c", std::string(NodeShell::nvmPrelude) + script},
                                            environment, std::nullopt, 30);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.stdout, "\nKESTRUNE_NODE\t" + c.expectedDir + "\t" + c.loaded + "\n");
            EXPECT_EQ(result.stderr, "");
            if (std::string(c.loaded) == "yes") {
                EXPECT_EQ(FileSystem::readFile(c.expectedDir + "/calls"), "use --silent default\n");
            }
        }
    }
}

TEST(NodeShellIntegration, RunReachesTheLoginShell) {
    for (const char* shellPath : {"/bin/sh", "/bin/bash"}) {
        if (access(shellPath, X_OK) != 0) {
            continue;
        }
        SCOPED_TRACE(shellPath);
        const NodeShell shell(systemRunner(), {{"SHELL", shellPath}});
        const auto result = shell.run("printf '\\nKESTRUNE_NPM\\t%s\\n' ok; exit 4", 60);
        EXPECT_EQ(result.exitCode, 4);
        EXPECT_EQ(NodeShell::markedFields(result.stdout, "KESTRUNE_NPM"),
                  (std::optional<std::vector<std::string>>{{"ok"}}));
    }
}

}  // namespace
}  // namespace kestrune
