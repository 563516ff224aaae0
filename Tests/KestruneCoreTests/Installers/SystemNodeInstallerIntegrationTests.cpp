/*
 * Tests SystemNodeInstaller end to end on a FakeNodeMachine driven by a real bash or zsh, with the
 * nvm installer script served over HTTPS by a LoopbackServer. Each test builds a Rig, or a
 * TempHome and machine directly, and may seed nvm, a node on the search path, or profile files. It
 * then calls ensureNode or ensureLoginProfileSourcesNvm and checks the returned outcome, the
 * machine's command log, the server's request list and the files left under the home. An
 * interpreter that the machine reports as unavailable is skipped rather than failed.
 */
#include "Installers/SystemNodeInstaller.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Installers/FoundationCommandRunner.h"
#include "Platform/DefaultShell.h"
#include "Support/FakeNodeMachine.h"
#include "Support/FileSystem.h"
#include "Support/LoopbackServer.h"
#include "Support/NodeInstallerPrinters.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::FakeNodeMachine;
using testing::LoopbackServer;
using testing::TempHome;

// Exact text expected to be appended to a profile file. Its leading newline ends an unterminated
// last line, so "alias ll='ls -l'" plus this block gives two lines, while a file already ending in
// "\n" gets a blank separating line.
const std::string kBlock =
    "\n"
    "# Added by Kestrune (nvm)\n"
    "export NVM_DIR=\"$HOME/.nvm\"\n"
    "[ -s \"$NVM_DIR/nvm.sh\" ] && . \"$NVM_DIR/nvm.sh\"\n"
    "[ -s \"$NVM_DIR/bash_completion\" ] && . \"$NVM_DIR/bash_completion\"\n";

// Shell-driven tests repeat once per interpreter here and skip any that the machine reports as
// unavailable.
const std::vector<std::string> kInterpreters = {"bash", "zsh"};

// Only the shell name and interpreter are set; every other option keeps its default.
FakeNodeMachine::Options options(const std::string& shellName, const std::string& interpreter) {
    FakeNodeMachine::Options result;
    result.shellName = shellName;
    result.interpreter = interpreter;
    return result;
}

// The size check comes first so the compare offset cannot wrap around; for "abc" and "bc" the
// offset is 1 and the match succeeds.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A machine with a real login shell stand-in, and the fake nvm installer served over HTTPS.
struct Rig {
    // Members are built in declaration order (temp, server, machine, settings), so the server
    // already exists when withCertificate reads its certificate path. The settings point at the
    // served script with its real digest, so downloads verify unless a test overrides the URL; the
    // mirror only has to show up in the machine log.
    explicit Rig(FakeNodeMachine::Options options = {})
        : server(LoopbackServer::Scheme::https), machine(temp, withCertificate(std::move(options))) {
        const std::string script = machine.nvmInstallerScript();
        settings.nvmInstallScriptURL = testing::serveScript(server, "/nvm/install.sh", script);
        settings.nvmInstallScriptSHA256 = testing::sha256Hex(script);
        settings.nvmNodeMirror = "https://127.0.0.1:9/mirror/";
    }

    // Takes the options by value and adds the loopback server's certificate file.
    FakeNodeMachine::Options withCertificate(FakeNodeMachine::Options options) const {
        options.certificateFile = server.certificatePath();
        return options;
    }

    // Each call builds a new installer from a new FoundationCommandRunner and the machine's shell
    // environment; the environment argument carries overrides such as KESTRUNE_NVM_INSTALL_URL.
    SystemNodeInstaller installer(Environment environment = {}) const {
        return SystemNodeInstaller(
            NodeShell(std::make_shared<FoundationCommandRunner>(), machine.shellEnvironment()),
            std::move(environment), settings);
    }

    std::string homeFile(const std::string& name) const { return machine.home() + "/" + name; }
    // The line that every failed install error is expected to end with; it names the nvm.sh path
    // under the machine's nvm directory.
    std::string notFoundLine() const {
        return "未找到 " + machine.nvmDirectory() + "/nvm.sh（nvm 安装脚本可能无法访问网络）\n";
    }

    // Declared before server and machine because both are built from it or after it.
    TempHome temp;
    LoopbackServer server;
    FakeNodeMachine machine;
    SystemNodeInstaller::Settings settings;
};

// The first call downloads and runs the installer once, then has nvm install the major version;
// the second call must find that node without another request or profile change.
TEST(SystemNodeInstallerOnAShell, AFreshHomeGetsNodeThroughNvmAndKeepsIt) {
    for (const auto& interpreter : kInterpreters) {
        SCOPED_TRACE(interpreter);
        Rig rig(options("zsh", interpreter));
        if (!rig.machine.available()) {
            continue;  // that shell is not installed here
        }
        // The digest is compared regardless of letter case.
        for (char& c : rig.settings.nvmInstallScriptSHA256) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        const auto installer = rig.installer();
        // A fresh home has no node, so probing finds nothing.
        ASSERT_EQ(installer.probeNode(), std::nullopt);
        std::vector<std::string> lines;

        const auto outcome =
            installer.ensureNode("v24.0.0", 20, [&](const std::string& l) { lines.push_back(l); });

        const std::string bin = rig.machine.nvmDirectory() + "/versions/node/v24.0.0/bin";
        const SystemNodeRuntime expected{bin + "/node", bin + "/npm", "v24.0.0"};
        // On this first run the boolean field is false and downloadedFrom is "nvm"; the second run
        // below expects true and no source.
        EXPECT_EQ(outcome, (SystemNodeInstallOutcome{expected, false, "nvm", std::nullopt}));
        EXPECT_EQ(lines.size(), 3u);
        EXPECT_EQ(rig.server.requests().size(), 1u);
        const std::string log = rig.machine.log();
        EXPECT_NE(log.find("installer\n"), std::string::npos) << log;
        // The requested "v24.0.0" reaches nvm as "24", and the mirror is logged with its trailing
        // slash.
        EXPECT_NE(log.find("nvm install 24\nnvm mirror https://127.0.0.1:9/mirror/\n"), std::string::npos)
            << log;
        EXPECT_EQ(FileSystem::readFile(rig.homeFile(".zshrc")), kBlock);
        // An empty temporary directory shows that the downloaded script was removed after it ran.
        EXPECT_TRUE(testing::folderEntries(rig.machine.temporaryDirectory()).empty())
            << "the downloaded installer was left behind";

        // The next run finds what nvm installed and changes nothing.
        const auto again = installer.ensureNode("v24.0.0", 20, nullptr);
        EXPECT_EQ(again, (SystemNodeInstallOutcome{expected, true, std::nullopt, std::nullopt}));
        EXPECT_EQ(installer.probeNpm(expected), "10.9.0");
        EXPECT_EQ(FileSystem::readFile(rig.homeFile(".zshrc")), kBlock);
        EXPECT_EQ(rig.server.requests().size(), 1u);
        // The reported node path must lie inside the temporary home.
        rig.temp.expectInside(outcome.runtime->nodePath);
    }
}

// In both cases the log stays empty, which shows the script was never executed. Only the start of
// the error differs, and the error still ends with notFoundLine.
TEST(SystemNodeInstallerOnAShell, ADownloadThatFailsOrDoesNotMatchTheDigestNeverRuns) {
    struct Case {
        const char* name;
        std::optional<std::string> servedScript;  // absent: the server answers 404
        std::string expectedStart;
    };
    const Case cases[] = {
        {"another script", "#!/bin/bash\nprintf 'installer\\n' >>\"$KESTRUNE_FAKE_LOG\"\n",
         "安装 nvm 失败：未找到 "},
        {"nothing there", std::nullopt, "安装 nvm 失败：curl: (22)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // For the 404 case this path is left unserved; the other case serves a script there whose
        // digest differs from the one held in settings.
        std::string url = rig.server.url("/elsewhere/install.sh");
        if (c.servedScript) {
            url = testing::serveScript(rig.server, "/elsewhere/install.sh", *c.servedScript);
        }

        const auto outcome =
            rig.installer({{"KESTRUNE_NVM_INSTALL_URL", url}}).ensureNode("v24.0.0", 20, nullptr);

        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->rfind(c.expectedStart, 0), 0u) << *outcome.error;
        EXPECT_TRUE(endsWith(*outcome.error, rig.notFoundLine())) << *outcome.error;
        EXPECT_EQ(outcome.downloadedFrom, std::nullopt);
        // Exactly one request: a failed download is neither retried nor followed by a fetch from
        // the settings URL.
        ASSERT_EQ(rig.server.requests().size(), 1u);
        EXPECT_EQ(rig.server.requests()[0].path, "/elsewhere/install.sh");
        EXPECT_EQ(rig.machine.log(), "");
        EXPECT_FALSE(FileSystem::exists(rig.machine.nvmDirectory() + "/nvm.sh"));
        EXPECT_TRUE(testing::folderEntries(rig.machine.temporaryDirectory()).empty());
    }
}

TEST(SystemNodeInstallerOnAShell, AnInstallerAddressThatLooksLikeAnOptionIsOnlyAnAddress) {
    Rig rig;
    // Taken as curl's -K, this value would fetch whatever the named file lists instead of failing.
    const std::string config =
        rig.temp.write("curl.cfg", "url = \"" + rig.settings.nvmInstallScriptURL + "\"\n");

    // The value is "-K" glued to the config path, so any request reaching the server would prove
    // it had been read as an option.
    const auto outcome =
        rig.installer({{"KESTRUNE_NVM_INSTALL_URL", "-K" + config}}).ensureNode("v24.0.0", 20, nullptr);

    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_TRUE(endsWith(*outcome.error, rig.notFoundLine())) << *outcome.error;
    // No request at all: the option-like value failed as an address instead of being read as a
    // curl option.
    EXPECT_TRUE(rig.server.requests().empty());
    EXPECT_EQ(rig.machine.log(), "");
}

// With nvm already present, ensureNode must not touch the server or run the installer.
TEST(SystemNodeInstallerOnAShell, WithNvmPresentNothingIsDownloadedAndTheMirrorReachesNvmIntact) {
    Rig rig;
    rig.machine.installNvm();

    // The apostrophe in the mirror tests shell quoting; the log must show the address unchanged
    // apart from an added trailing slash.
    const auto outcome = rig.installer({{"KESTRUNE_NODE_MIRROR", "https://mirror.example/it's/node"}})
                             .ensureNode("v22.1.0", 20, nullptr);

    EXPECT_TRUE(outcome.ok()) << outcome.error.value_or("");
    // The version reported is the one nvm provides in this setup, not the requested "v22.1.0".
    EXPECT_EQ(outcome.runtime->version, "v22.0.0");
    EXPECT_TRUE(rig.server.requests().empty());
    const std::string log = rig.machine.log();
    EXPECT_EQ(log.find("installer"), std::string::npos);
    EXPECT_NE(log.find("nvm mirror https://mirror.example/it's/node/\n"), std::string::npos) << log;
}

// A node on the search path is used as found, even when its version is older than the one
// requested, but only if npm sits beside it.
TEST(SystemNodeInstallerOnAShell, ANodeOnTheSearchPathIsUsedOnlyWithItsNpm) {
    {
        Rig rig;
        rig.machine.installSystemNode("v22.3.0");
        const auto outcome = rig.installer().ensureNode("v24.0.0", 20, nullptr);
        EXPECT_EQ(outcome,
                  (SystemNodeInstallOutcome{SystemNodeRuntime{rig.temp.file("system/bin/node"),
                                                              rig.temp.file("system/bin/npm"), "v22.3.0"},
                                            true, std::nullopt, std::nullopt}));
        // Using an existing node writes no profile block, since nvm is not involved.
        EXPECT_FALSE(FileSystem::exists(rig.homeFile(".zshrc"))) << "no nvm, so no profile block";
    }
    {
        Rig rig;
        rig.machine.installSystemNode("v22.3.0", /*withNpm=*/false);
        const auto installer = rig.installer();
        // probeNode still reports the node and its expected npm path even though npm is missing;
        // ensureNode checks further and falls back to nvm.
        EXPECT_EQ(installer.probeNode(), (SystemNodeRuntime{rig.temp.file("system/bin/node"),
                                                            rig.temp.file("system/bin/npm"), "v22.3.0"}));
        const auto outcome = installer.ensureNode("v24.0.0", 20, nullptr);
        EXPECT_EQ(outcome.downloadedFrom, "nvm");
        ASSERT_TRUE(outcome.ok()) << outcome.error.value_or("");
        EXPECT_EQ(outcome.runtime->version, "v24.0.0");
    }
}

// Each case runs ensureLoginProfileSourcesNvm twice, so an "after" holding the block once proves
// the append is idempotent. For bash an existing .bash_login or .profile takes the place of
// .bash_profile, and .bashrc is always added.
TEST(SystemNodeInstallerOnAShell, TheProfileBlockIsAppendedOnceToTheFilesTheLoginShellReads) {
    struct Case {
        const char* name;
        std::string shellName;
        bool nvmInstalled;
        std::map<std::string, std::string> before;  // file (under the home) -> contents
        std::map<std::string, std::string> after;   // every file expected, with its contents
        // A folder standing at a profile path makes that append fail, so the test can check that
        // later files are still written.
        std::vector<std::string> folders = {};      // folders standing where a profile file would go
    };
    const Case cases[] = {
        {"zsh", "zsh", true, {}, {{".zshrc", kBlock}}},
        {"bash", "bash", true, {}, {{".bash_profile", kBlock}, {".bashrc", kBlock}}},
        {"bash keeps reading an existing .profile",
         "bash",
         true,
         {{".profile", "export A=1\n"}},
         {{".profile", "export A=1\n" + kBlock}, {".bashrc", kBlock}}},
        {"bash keeps reading an existing .bash_login",
         "bash",
         true,
         {{".bash_login", "export A=1\n"}, {".profile", "export B=1\n"}},
         {{".bash_login", "export A=1\n" + kBlock}, {".profile", "export B=1\n"}, {".bashrc", kBlock}}},
        {"other shells", "fish", true, {}, {{".profile", kBlock}}},
        {"a last line without a line break is ended first",
         "zsh",
         true,
         {{".zshrc", "alias ll='ls -l'"}},
         {{".zshrc", "alias ll='ls -l'" + kBlock}}},
        {"a file mentioning NVM_DIR anywhere is left alone",
         "bash",
         true,
         {{".bash_profile", "# NVM_DIR is set up by hand\n"}},
         {{".bash_profile", "# NVM_DIR is set up by hand\n"}, {".bashrc", kBlock}}},
        {"a failing append does not stop the next file",
         "bash",
         true,
         {},
         {{".bashrc", kBlock}},
         {".bash_profile"}},
        {"no nvm, nothing written", "bash", false, {}, {}},
        {"no nvm, nothing written for zsh", "zsh", false, {}, {}},
    };
    // Every candidate file is checked: those missing from "after" must not exist, unless a folder
    // was created there on purpose.
    const std::vector<std::string> profileFiles = {".zshrc", ".bash_profile", ".bash_login", ".profile",
                                                   ".bashrc"};
    for (const auto& interpreter : kInterpreters) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " (run by " + interpreter + ")");
            TempHome temp;
            FakeNodeMachine machine(temp, options(c.shellName, interpreter));
            if (!machine.available()) {
                // This leaves the cases loop, so the remaining cases are skipped for this
                // interpreter and the run moves on to the next one.
                break;
            }
            if (c.nvmInstalled) {
                machine.installNvm();
            }
            for (const auto& [name, contents] : c.before) {
                FileSystem::writeFile(machine.home() + "/" + name, contents);
            }
            for (const auto& folder : c.folders) {
                FileSystem::createDirectories(machine.home() + "/" + folder);
            }
            // No environment and default settings are enough, since only profile editing is
            // exercised.
            const SystemNodeInstaller installer(
                NodeShell(std::make_shared<FoundationCommandRunner>(), machine.shellEnvironment()), {});

            installer.ensureLoginProfileSourcesNvm();
            installer.ensureLoginProfileSourcesNvm();

            for (const auto& name : profileFiles) {
                const std::string path = machine.home() + "/" + name;
                if (const auto expected = c.after.find(name); expected != c.after.end()) {
                    // A missing file is compared as "<missing>" so that the failure message shows
                    // it.
                    EXPECT_EQ(FileSystem::isRegularFile(path) ? FileSystem::readFile(path) : "<missing>",
                              expected->second)
                        << name;
                } else if (std::find(c.folders.begin(), c.folders.end(), name) == c.folders.end()) {
                    EXPECT_FALSE(FileSystem::exists(path)) << name << " should not exist";
                }
            }
        }
    }
}

// With an empty shell name, the profile files chosen follow the last path component of
// Platform::defaultLoginShell(): ".zshrc" for zsh, ".bash_profile" and ".bashrc" for bash, and
// ".profile" otherwise.
TEST(SystemNodeInstallerOnAShell, WithoutShellTheProfileFollowsThePlatformsDefaultShell) {
    const std::string fallback = FileSystem::lastComponent(Platform::defaultLoginShell());
    const std::vector<std::string> expected = fallback == "zsh" ? std::vector<std::string>{".zshrc"}
                                              : fallback == "bash"
                                                  ? std::vector<std::string>{".bash_profile", ".bashrc"}
                                                  : std::vector<std::string>{".profile"};
    for (const auto& interpreter : kInterpreters) {
        SCOPED_TRACE(interpreter);
        TempHome temp;
        FakeNodeMachine machine(temp, options("", interpreter));
        if (!machine.available()) {
            continue;
        }
        machine.installNvm();
        SystemNodeInstaller(
            NodeShell(std::make_shared<FoundationCommandRunner>(), machine.shellEnvironment()), {})
            .ensureLoginProfileSourcesNvm();
        for (const auto& name : expected) {
            // Only existence is checked here; exact contents are covered by the table test above.
            EXPECT_TRUE(FileSystem::exists(machine.home() + "/" + name)) << name;
        }
    }
}

}  // namespace
}  // namespace kestrune
