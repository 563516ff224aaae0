/*
 * Tests the installer that finds a usable Node.js or installs one through nvm. A FakeCommandRunner
 * stands in for the login shell and answers each script by a fragment the script contains. A
 * Machine joins one fake runner to one SystemNodeInstaller and lets a test queue answers per
 * script. In the tests, ensureNode runs a node probe and, for an existing node, an npm probe; it
 * then runs the nvm installer script, the nvm install step, a profile script and a second node
 * probe. The tests check the outcome, progress lines, script text, per-call time-outs and how
 * often the profile script ran, as well as probe parsing, URL overrides and a cancelled caller.
 */
#include "Installers/SystemNodeInstaller.h"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "Support/Cancellation.h"
#include "Support/FakeCommandRunner.h"
#include "Support/NodeInstallerPrinters.h"

namespace kestrune {
namespace {

using testing::FakeCommandRunner;
using Answer = FakeCommandRunner::Action;

// The SHELL value handed to NodeShell; every call in the installing test must run this executable.
const std::string kShell = "/bin/zsh";
// Fragments that tell the scripts apart.
const std::string kNodeProbe = "KESTRUNE_NODE";
const std::string kNpmProbe = "KESTRUNE_NPM";
// Marker that only the nvm installer script contains, so its answers stay apart from the nvm
// install step's.
const std::string kInstaller = "kestrune-nvm-install";
const std::string kStep = "nvm install ";
// Text carried by the profile-writing script; whenProfile matches on it.
const std::string kProfile = "Added by Kestrune (nvm)";

// Exact progress lines. A full install reports the nvm line, then the Node.js line, then the
// profile line.
const std::string kInstallingNvm = "正在安装 nvm（Node 版本管理器，无需管理员权限）...";
const std::string kWritingProfiles = "正在配置终端环境（写入 nvm 启动脚本）...";
// Failure text used when the probe after installing finds no node, or one below the required
// major.
const std::string kNotRunnable = "nvm 安装完成但无法运行 node，请打开新的终端窗口后重试。";

// The Node.js progress line names the chosen major, e.g. 24 for a request of "v24.0.0" with 20
// required.
std::string installingNode(int major) {
    return "正在通过 nvm 安装 Node.js " + std::to_string(major) + "（从国内镜像下载，请耐心等待）...";
}

// The fake runner never fetches these URLs; they only appear in script text, where the override
// tests expect them as fallbacks.
SystemNodeInstaller::Settings testSettings() {
    SystemNodeInstaller::Settings settings;
    settings.nvmInstallScriptURL = "https://127.0.0.1:9/settings/install.sh";
    settings.nvmInstallScriptSHA256 = std::string(64, 'a');
    settings.nvmNodeMirror = "https://127.0.0.1:9/settings-mirror/";
    return settings;
}

// Captures by value, so the Answer outlives its arguments; it ignores the call and always gives
// the same result.
Answer returns(int exitCode, std::string out = {}, std::string err = {}) {
    return [=](const FakeCommandRunner::Call&) { return CommandResult{exitCode, out, err}; };
}

// Throws a copy of error on every call; used for time-outs and for a shell that cannot start.
template <class Error>
Answer throws(Error error) {
    return [error](const FakeCommandRunner::Call&) -> CommandResult { throw error; };
}

// Output of a successful node probe in the shape probeNode parses: marker, node path, npm path and
// version, separated by tabs. For example nodeAt("/o", "v22.0.0") gives
// "KESTRUNE_NODE\t/o/bin/node\t/o/bin/npm\tv22.0.0\n".
Answer nodeAt(const std::string& prefix, const std::string& version) {
    return returns(0, "KESTRUNE_NODE\t" + prefix + "/bin/node\t" + prefix + "/bin/npm\t" + version + "\n");
}

// The runtime probeNode should build from the same prefix and version, so expected outcomes line
// up with nodeAt answers.
SystemNodeRuntime runtimeAt(const std::string& prefix, const std::string& version) {
    return {prefix + "/bin/node", prefix + "/bin/npm", version};
}

// The writability check passed to the installer calls back into the Machine, so a test may change
// unwritablePrefix after construction.
struct Machine {
    // Members initialise in declaration order: unwritablePrefix, then runner, then installer. The
    // runner therefore exists before NodeShell receives it.
    explicit Machine(Environment environment = {})
        : runner(std::make_shared<FakeCommandRunner>()),
          installer(NodeShell(runner, {{"SHELL", kShell}}), std::move(environment), testSettings(),
                    [this](const AutomaticNpmDestination& destination) {
                        // A destination is writable unless its prefix equals unwritablePrefix. The
                        // lambda reads the field at call time, so with the default "/nowhere"
                        // every made-up prefix counts as writable.
                        return destination.prefix != unwritablePrefix;
                    }) {}

    // Returns the runner's rule for scripts that run in kShell and contain fragment. It is
    // returned by reference so callers can queue answers and later read its call count.
    FakeCommandRunner::Rule& when(const std::string& fragment) {
        return runner->whenScriptContains(kShell, fragment);
    }
    // The profile script always succeeds. The rule is returned so a test can count its runs.
    FakeCommandRunner::Rule& whenProfile() { return when(kProfile).thenReturn(0); }
    // Everything an installation through nvm needs, succeeding; the node probe answers `probes` in order.
    void installWorks(std::vector<Answer> probes) {
        auto& node = when(kNodeProbe);
        for (auto& probe : probes) {
            node.thenRespond(probe);
        }
        // The installer and the nvm step both succeed, so only the queued node probes decide the
        // outcome.
        when(kInstaller).thenReturn(0);
        when(kStep).thenReturn(0);
        whenProfile();
    }
    // Gives the first script that contained the nvm step, or an empty string when none ran, so a
    // later find simply fails.
    std::string stepScript() const {
        for (const auto& script : runner->scripts()) {
            if (script.find(kStep) != std::string::npos) {
                return script;
            }
        }
        return {};
    }

    // The made-up prefixes count as the user's own, except this one.
    std::string unwritablePrefix = "/nowhere";
    std::shared_ptr<FakeCommandRunner> runner;
    SystemNodeInstaller installer;
};

// Field order is runtime, usedExisting, download source, error. The source is nullopt before nvm
// was installed and "nvm" once the nvm step was reached.
SystemNodeInstallOutcome failed(std::optional<std::string> downloadedFrom, std::string error) {
    return {std::nullopt, false, std::move(downloadedFrom), std::move(error)};
}

// Each row fixes the answers of every script and the outcome ensureNode must reach, asking for
// "v24.0.0" with major 20 required.
TEST(SystemNodeInstaller, EnsureNodeEndsInEachOutcome) {
    // found places node in /usr/local; fromNvm places it under nvm's tree, the shape a probe after
    // installing returns.
    const auto found = [](const std::string& version) { return nodeAt("/usr/local", version); };
    const auto fromNvm = [](const std::string& version) {
        return nodeAt("/h/.nvm/versions/node/v24", version);
    };
    // Exit code 1 from the node probe means no node was found.
    const Answer none = returns(1);
    struct Case {
        const char* name;
        std::vector<Answer> nodeProbes;
        std::vector<Answer> npmProbes;
        std::optional<Answer> installer;
        std::optional<Answer> step;
        SystemNodeInstallOutcome expected;
        // Progress lines: 0 when the existing node is used, 1 when the installer script fails, 2
        // when the nvm step fails, 3 when every step ran.
        std::size_t progressLines;
        // The profile script ran once when a node was used or the nvm step succeeded, and never
        // when the installer or step failed.
        std::size_t profileRuns;
        const char* unwritablePrefix = "/nowhere";
    };
    // The installer's standard error is copied verbatim after the error prefix, while its standard
    // output ("ignored" below) is dropped.
    const std::string curlError = "curl: (22) The requested URL returned error: 404\n未找到 /h/.nvm/nvm.sh\n";
    // Cases worth tracing. "existing node with npm": v22 meets required 20 and npm answers, so
    // nothing is installed and usedExisting is true. "an older major than the target": nvm yields
    // v22.5.0 instead of 24, which is still accepted because 22 ≥ 20. "the login shell keeps that
    // node": after installing, the probe still finds /usr/local, whose npm prefix is unwritable,
    // so a dedicated failure names it. In the "npm prints no version" case, a blank npm version
    // counts as no working npm.
    const Case cases[] = {
        {"existing node with npm",
         {found("v22.1.0")},
         {returns(0, "KESTRUNE_NPM\t10.2.0\n")},
         {},
         {},
         {runtimeAt("/usr/local", "v22.1.0"), true, std::nullopt, std::nullopt},
         0,
         1},
        {"existing node without a working npm",
         {found("v22.1.0"), fromNvm("v24.0.0")},
         {returns(1)},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v24.0.0"), false, "nvm", std::nullopt},
         3,
         1},
        {"npm prints no version",
         {found("v22.1.0"), fromNvm("v24.0.0")},
         {returns(0, "KESTRUNE_NPM\t \n")},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v24.0.0"), false, "nvm", std::nullopt},
         3,
         1},
        {"existing node below the required major",
         {found("v18.20.0"), fromNvm("v24.0.0")},
         {},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v24.0.0"), false, "nvm", std::nullopt},
         3,
         1},
        {"a version without v counts as no node",
         {found("24.0.0"), fromNvm("v24.0.0")},
         {},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v24.0.0"), false, "nvm", std::nullopt},
         3,
         1},
        {"installer script times out",
         {none},
         {},
         throws(CommandTimeoutError(300)),
         {},
         failed(std::nullopt, "安装 nvm 失败：无法执行安装脚本"),
         1,
         0},
        {"installer shell does not start",
         {none},
         {},
         throws(std::system_error(ENOENT, std::generic_category())),
         {},
         failed(std::nullopt, "安装 nvm 失败：无法执行安装脚本"),
         1,
         0},
        {"installer fails with its error output",
         {none},
         {},
         returns(1, "ignored", curlError),
         {},
         failed(std::nullopt, "安装 nvm 失败：" + curlError),
         1,
         0},
        {"installer fails silently",
         {none},
         {},
         returns(5),
         {},
         failed(std::nullopt, "安装 nvm 失败：退出码 5"),
         1,
         0},
        {"nvm cannot run",
         {none},
         {},
         returns(0),
         throws(CommandTimeoutError(600)),
         failed("nvm", "通过 nvm 安装 Node.js 失败：无法执行 nvm"),
         2,
         0},
        {"nvm fails silently",
         {none},
         {},
         returns(0),
         returns(3),
         failed("nvm", "通过 nvm 安装 Node.js 失败：nvm 退出码 3"),
         2,
         0},
        {"nvm error output is kept as captured",
         {none},
         {},
         returns(0),
         returns(1, "", "  E404 mirror\n"),
         failed("nvm", "通过 nvm 安装 Node.js 失败：  E404 mirror\n"),
         2,
         0},
        {"no node after installing",
         {none, none},
         {},
         returns(0),
         returns(0),
         failed("nvm", kNotRunnable),
         3,
         1},
        {"node below the required major after installing",
         {none, found("v18.0.0")},
         {},
         returns(0),
         returns(0),
         failed("nvm", kNotRunnable),
         3,
         1},
        {"existing node whose global npm folder the user cannot write",
         {found("v22.1.0"), fromNvm("v24.0.0")},
         {returns(0, "KESTRUNE_NPM\t10.2.0\n")},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v24.0.0"), false, "nvm", std::nullopt},
         3,
         1,
         "/usr/local"},
        {"the login shell keeps that node after installing",
         {found("v22.1.0"), found("v22.1.0")},
         {returns(0, "KESTRUNE_NPM\t10.2.0\n")},
         returns(0),
         returns(0),
         failed("nvm",
                "通过 nvm 安装 Node.js 失败：登录 shell 仍优先使用 "
                "/usr/local/bin/node，当前用户无法写入其全局 npm 目录"),
         3,
         1,
         "/usr/local"},
        {"an older major than the target still suffices",
         {none, fromNvm("v22.5.0")},
         {},
         returns(0),
         returns(0),
         {runtimeAt("/h/.nvm/versions/node/v24", "v22.5.0"), false, "nvm", std::nullopt},
         3,
         1},
    };
    // A fresh Machine per case keeps rules and call counts from carrying over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        // Set before ensureNode runs; the writability lambda reads it then.
        machine.unwritablePrefix = c.unwritablePrefix;
        auto& node = machine.when(kNodeProbe);
        for (const auto& probe : c.nodeProbes) {
            node.thenRespond(probe);
        }
        // Only the first npm answer is queued.
        if (!c.npmProbes.empty()) {
            machine.when(kNpmProbe).thenRespond(c.npmProbes.front());
        }
        if (c.installer) {
            machine.when(kInstaller).thenRespond(*c.installer);
        }
        if (c.step) {
            machine.when(kStep).thenRespond(*c.step);
        }
        // The profile rule is set in every case, so its count can be checked even where zero runs
        // are expected.
        auto& profile = machine.whenProfile();
        std::vector<std::string> lines;

        const auto outcome = machine.installer.ensureNode(
            "v24.0.0", 20, [&](const std::string& line) { lines.push_back(line); });

        EXPECT_EQ(outcome, c.expected);
        // ok() must agree with whether a runtime is present.
        EXPECT_EQ(outcome.ok(), c.expected.runtime.has_value());
        EXPECT_EQ(lines.size(), c.progressLines);
        EXPECT_EQ(profile.callCount(), c.profileRuns);
    }
}

TEST(SystemNodeInstaller, InstallingRunsEachScriptInTheLoginShellWithItsTimeOutAndReportsProgress) {
    Machine machine;
    // The first probe finds no node and the second finds the nvm one, so the whole install path
    // runs once.
    machine.installWorks({returns(1), nodeAt("/h/.nvm/versions/node/v24.0.0", "v24.0.0")});
    std::vector<std::string> lines;

    const auto outcome =
        machine.installer.ensureNode("v24.0.0", 20, [&](const std::string& line) { lines.push_back(line); });

    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(lines, (std::vector<std::string>{kInstallingNvm, installingNode(24), kWritingProfiles}));
    std::vector<double> timeouts;
    // Every script runs as kShell -ilc with the nvm prelude at its start and no environment
    // override.
    for (const auto& call : machine.runner->calls()) {
        EXPECT_EQ(call.executable, kShell);
        ASSERT_EQ(call.arguments.size(), 2u);
        EXPECT_EQ(call.arguments[0], "-ilc");
        EXPECT_EQ(call.arguments[1].rfind(std::string(NodeShell::nvmPrelude), 0), 0u);
        EXPECT_EQ(call.environment, std::nullopt);
        timeouts.push_back(call.timeout);
    }
    // Time-outs in seconds, in call order: node probe 30, installer 300, nvm step 600, then two
    // 30-second calls for the profile script and the second node probe.
    EXPECT_EQ(timeouts, (std::vector<double>{30, 300, 600, 30, 30}));
    // With no override the settings mirror is exported. A failing install exits 1, while a failing
    // alias is ignored through "|| true".
    EXPECT_EQ(machine.stepScript(),
              std::string(NodeShell::nvmPrelude) +
                  "export NVM_NODEJS_ORG_MIRROR='https://127.0.0.1:9/settings-mirror/'\n"
                  "nvm install 24 || exit 1\n"
                  "nvm alias default 24 >/dev/null 2>&1 || true\n");

    // Without a progress callback the same run still works.
    Machine quiet;
    // Same scripts as above, but with a null progress callback, which must be accepted.
    quiet.installWorks({returns(1), nodeAt("/h/.nvm/versions/node/v24.0.0", "v24.0.0")});
    EXPECT_TRUE(quiet.installer.ensureNode("v24.0.0", 20, nullptr).ok());
}

// The major installed is the larger of the one read from the requested version and the required
// one.
TEST(SystemNodeInstaller, InstallsTheLargerOfTheRequestedAndTheRequiredMajor) {
    struct Case {
        std::string version;
        int requiredMajor;
        int expectedMajor;
    };
    // "v24.0.0" and "24" both read as 24. "v..25.1" and "+25" read as 25. An empty string,
    // "latest", "v 25", "v-30" and the overflowing "v99999999999" all fall back to the required
    // 20, and "v18.19.1" loses to 20.
    const Case cases[] = {
        {"v24.0.0", 20, 24}, {"24", 20, 24},           {"", 20, 20},
        {"latest", 20, 20},  {"v18.19.1", 20, 20},     {"v26.1.0", 20, 26},
        {"v..25.1", 20, 25}, {"+25", 20, 25},          {"v 25", 20, 20},
        {"v-30", 20, 20},    {"v99999999999", 20, 20}, {"v22", 22, 22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version \"" + c.version + "\"");
        Machine machine;
        // The probe after installing reports the expected major, so each case completes.
        machine.installWorks({returns(1), nodeAt("/n", "v" + std::to_string(c.expectedMajor) + ".0.0")});
        std::vector<std::string> lines;

        machine.installer.ensureNode(c.version, c.requiredMajor,
                                     [&](const std::string& line) { lines.push_back(line); });

        // Three lines show the full path ran; the second names the chosen major.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], installingNode(c.expectedMajor));
        const std::string major = std::to_string(c.expectedMajor);
        EXPECT_NE(machine.stepScript().find("nvm install " + major + " || exit 1\n"), std::string::npos);
        EXPECT_NE(machine.stepScript().find("nvm alias default " + major + " >/dev/null"), std::string::npos);
    }
}

TEST(SystemNodeInstaller, UsesTheMirrorOverrideOnlyWhenItIsAnHttpsUrlWithAHost) {
    struct Case {
        const char* name;
        std::optional<std::string> override;
        std::string expectedWord;  // as the step script quotes it
    };
    // The settings mirror, single-quoted as the step script writes it.
    const std::string fallback = "'https://127.0.0.1:9/settings-mirror/'";
    // An accepted override is trimmed, gains a trailing slash and keeps its scheme's case. It is
    // single-quoted, with an embedded quote written as '\'' so the shell sees one word and leaves
    // $(id) unexpanded. Plain http, other schemes, a missing host or a missing scheme fall back to
    // the settings mirror.
    const Case cases[] = {
        {"no override", std::nullopt, fallback},
        {"blanks only", " \t\n", fallback},
        {"trailing slash added", "https://mirror.example/node", "'https://mirror.example/node/'"},
        {"scheme in capitals, trimmed", "  HTTPS://mirror.example/node/\n", "'HTTPS://mirror.example/node/'"},
        {"a quote reaches nvm as one word", "https://mirror.example/it's/",
         "'https://mirror.example/it'\\''s/'"},
        {"plain http", "http://mirror.example/node/", fallback},
        {"another scheme", "ftp://mirror.example/node/", fallback},
        {"no host", "https:///node/", fallback},
        {"not a url", "mirror.example/node", fallback},
        {"shell syntax stays text", "https://mirror.example/$(id)/", "'https://mirror.example/$(id)/'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment;
        if (c.override) {
            // The override is read from the Environment given to the installer.
            environment["KESTRUNE_NODE_MIRROR"] = *c.override;
        }
        Machine machine(environment);
        machine.installWorks({returns(1), nodeAt("/n", "v24.0.0")});

        machine.installer.ensureNode("v24.0.0", 20, nullptr);

        // Prints the whole step script when the expected export line is missing.
        EXPECT_NE(machine.stepScript().find("export NVM_NODEJS_ORG_MIRROR=" + c.expectedWord + "\n"),
                  std::string::npos)
            << machine.stepScript();
    }
}

TEST(SystemNodeInstaller, TheInstallerUrlOverrideIsTrimmedAndQuoted) {
    struct Case {
        std::optional<std::string> override;
        std::string expectedWord;
    };
    // Overrides are trimmed, a blank one falls back to the settings URL, and quoting keeps ";rm
    // -rf x" inside the URL word.
    const Case cases[] = {
        {std::nullopt, "'https://127.0.0.1:9/settings/install.sh'"},
        {"   ", "'https://127.0.0.1:9/settings/install.sh'"},
        {" https://mirror.example/nvm/install.sh\n", "'https://mirror.example/nvm/install.sh'"},
        {"https://mirror.example/a'b;rm -rf x", "'https://mirror.example/a'\\''b;rm -rf x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectedWord);
        Environment environment;
        if (c.override) {
            environment["KESTRUNE_NVM_INSTALL_URL"] = *c.override;
        }
        Machine machine(environment);
        machine.installWorks({returns(1), nodeAt("/n", "v24.0.0")});

        machine.installer.ensureNode("v24.0.0", 20, nullptr);

        // scripts[1] is the installer script, since the node probe runs first.
        const auto scripts = machine.runner->scripts();
        ASSERT_GE(scripts.size(), 2u);
        // The URL is the word after "--", so it cannot be read as an option.
        EXPECT_NE(scripts[1].find(" -o \"$kestrune_nvm_installer\" -- " + c.expectedWord + "; then"),
                  std::string::npos)
            << scripts[1];
    }
}

TEST(SystemNodeInstaller, ProbeNodeReadsTheLastMarkerLine) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<SystemNodeRuntime> expected;
    };
    // The last marker line wins and fields are trimmed. An empty npm field becomes npm beside
    // node, e.g. /o/bin/node gives /o/bin/npm. A version without a leading v, an empty node path,
    // fewer than four fields, no marker, a non-zero exit or a time-out all give nullopt.
    const Case cases[] = {
        {"all three fields", returns(0, "KESTRUNE_NODE\t/o/bin/node\t/o/bin/npm\tv22.1.0\n"),
         SystemNodeRuntime{"/o/bin/node", "/o/bin/npm", "v22.1.0"}},
        {"no npm: the file beside node", returns(0, "KESTRUNE_NODE\t/o/bin/node\t\tv22.1.0\n"),
         SystemNodeRuntime{"/o/bin/node", "/o/bin/npm", "v22.1.0"}},
        {"profile chatter before, blanks around fields",
         returns(0, "Welcome!\nKESTRUNE_NODE\t/x\t\tv1\nKESTRUNE_NODE\t /o/node \t /o/npm \t v20.0.0 \n"),
         SystemNodeRuntime{"/o/node", "/o/npm", "v20.0.0"}},
        {"version without v", returns(0, "KESTRUNE_NODE\t/o/bin/node\t/o/bin/npm\t22.1.0\n"), std::nullopt},
        {"empty node path", returns(0, "KESTRUNE_NODE\t\t/o/bin/npm\tv22.1.0\n"), std::nullopt},
        {"too few fields", returns(0, "KESTRUNE_NODE\t/o/bin/node\tv22.1.0\n"), std::nullopt},
        {"no marker", returns(0, "/o/bin/node /o/bin/npm v22.1.0\n"), std::nullopt},
        {"non-zero exit", returns(1, "KESTRUNE_NODE\t/o/bin/node\t/o/bin/npm\tv22.1.0\n"), std::nullopt},
        {"time-out", throws(CommandTimeoutError(30)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.when(kNodeProbe).thenRespond(c.answer);
        EXPECT_EQ(machine.installer.probeNode(), c.expected);
        ASSERT_EQ(machine.runner->calls().size(), 1u);
        // The probe runs exactly once with a 30-second limit.
        EXPECT_EQ(machine.runner->calls()[0].timeout, 30);
    }
}

TEST(SystemNodeInstaller, ProbeNpmGivesTheVersionOnlyWhenNpmAnswers) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> expected;
    };
    // The version is trimmed after the marker; an empty one, a missing marker, a non-zero exit or
    // a time-out give nullopt.
    const Case cases[] = {
        {"version", returns(0, "npm notice\nKESTRUNE_NPM\t10.2.4 \n"), "10.2.4"},
        {"empty version", returns(0, "KESTRUNE_NPM\t\n"), std::nullopt},
        {"no marker", returns(0, "10.2.4\n"), std::nullopt},
        {"non-zero exit", returns(1, "KESTRUNE_NPM\t10.2.4\n"), std::nullopt},
        {"time-out", throws(CommandTimeoutError(60)), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        machine.when(kNpmProbe).thenRespond(c.answer);
        EXPECT_EQ(machine.installer.probeNpm(SystemNodeRuntime{"/a/bin/node", "/a/bin/npm", "v22.0.0"}),
                  c.expected);
        ASSERT_EQ(machine.runner->calls().size(), 1u);
        // The npm probe runs once with a 60-second limit.
        EXPECT_EQ(machine.runner->calls()[0].timeout, 60);
    }
}

TEST(SystemNodeInstaller, AProfileScriptFailureIsIgnored) {
    Machine machine;
    machine.when(kNodeProbe).thenRespond(nodeAt("/o", "v22.0.0"));
    machine.when(kNpmProbe).thenReturn(0, "KESTRUNE_NPM\t10.0.0\n");
    // The profile script times out, yet the existing node is still used and the direct call raises
    // nothing.
    machine.when(kProfile).thenThrow(CommandTimeoutError(30));

    EXPECT_TRUE(machine.installer.ensureNode("v24.0.0", 20, nullptr).usedExisting);
    EXPECT_NO_THROW(machine.installer.ensureLoginProfileSourcesNvm());
}

TEST(SystemNodeInstaller, ACancelledCallerGetsTheFirstNotRunnableFailure) {
    Machine machine;
    std::stop_source source;
    // The stop is requested before ensureNode starts.
    source.request_stop();
    const CancellationScope scope(source.get_token());
    std::vector<std::string> lines;

    const auto outcome =
        machine.installer.ensureNode("v24.0.0", 20, [&](const std::string& line) { lines.push_back(line); });

    // No script reaches the runner, not even the node probe. The first failure reported is at the
    // nvm installer, with no download source and only its own progress line.
    EXPECT_EQ(outcome, failed(std::nullopt, "安装 nvm 失败：无法执行安装脚本"));
    EXPECT_EQ(lines, std::vector<std::string>{kInstallingNvm});
    EXPECT_TRUE(machine.runner->calls().empty());
}

}  // namespace
}  // namespace kestrune
