#include "Installers/SystemCodexInstaller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/Cancellation.h"
#include "Support/FakeCommandRunner.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeCommandRunner;
using testing::TempHome;

constexpr const char* kLoginShell = "/bin/zsh";
constexpr const char* kProbeScript =
    "codex_path=$(command -v codex 2>/dev/null) || exit 1\n"
    "codex_ver=$(codex --version 2>/dev/null) || exit 1\n"
    "printf 'KESTRUNE_CODEX\\t%s\\t%s\\n' \"$codex_path\" \"$codex_ver\"";
// An existing folder: preparing it as the cache creates nothing.
constexpr const char* kCache = "/tmp";

const std::vector<NpmRegistry> kDefaults = {{"mirror", "https://mirror.test"},
                                            {"public", "https://public.test"}};
const SystemNodeRuntime kRuntime = {"/opt/node/bin/node", "/opt/node/bin/npm", "v24.0.0"};

struct Harness {
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();

    // The runtimes here are made up: their prefixes count as the user's own.
    SystemCodexInstaller installer(Environment environment = {},
                                   std::vector<NpmRegistry> defaults = kDefaults,
                                   std::string cache = kCache) const {
        environment.emplace("HOME", "/home/tester");
        return SystemCodexInstaller(NodeShell(runner, {{"SHELL", kLoginShell}}), environment,
                                    std::move(cache), std::move(defaults),
                                    [this](const AutomaticNpmDestination& destination) {
                                        std::lock_guard lock(checkedMutex);
                                        checked.push_back(destination);
                                        return prefixWritable;
                                    });
    }
    FakeCommandRunner::Rule& probe() { return runner->whenScriptContains(kLoginShell, "command -v codex"); }
    FakeCommandRunner::Rule& npm() { return runner->whenScriptContains("/bin/sh", "'install' '-g'"); }

    bool prefixWritable = true;
    mutable std::mutex checkedMutex;
    mutable std::vector<AutomaticNpmDestination> checked;
};

CommandResult probeAnswer(const std::string& path, const std::string& version) {
    return {0, "KESTRUNE_CODEX\t" + path + "\t" + version + "\n", ""};
}

SystemCodexInstallOutcome failed(const std::string& error) {
    SystemCodexInstallOutcome outcome;
    outcome.error = error;
    return outcome;
}

TEST(SystemCodexInstaller, ProbeRunsItsScriptInTheLoginShellAndReadsTheLastMarker) {
    struct Case {
        const char* name;
        std::function<void(FakeCommandRunner::Rule&)> answer;
        std::optional<CodexProbe> expected;
    };
    const Case cases[] = {
        {"found", [](auto& rule) { rule.thenReturn(probeAnswer("/p/bin/codex", "codex-cli 0.34.0  ")); },
         CodexProbe{"/p/bin/codex", "codex-cli 0.34.0"}},
        {"login noise and two markers: the last counts",
         [](auto& rule) {
             rule.thenReturn(0,
                             "motd\nKESTRUNE_CODEX\t/old\t0.1.0\nKESTRUNE_CODEX\t/new/codex\t0.2.0\nmore\n");
         },
         CodexProbe{"/new/codex", "0.2.0"}},
        {"several version lines: the first",
         [](auto& rule) { rule.thenReturn(0, "KESTRUNE_CODEX\t/c\t0.3.0\nbuild x\n"); },
         CodexProbe{"/c", "0.3.0"}},
        {"not found", [](auto& rule) { rule.thenReturn(1); }, std::nullopt},
        {"no marker", [](auto& rule) { rule.thenReturn(0, "/c 0.3.0\n"); }, std::nullopt},
        {"empty path", [](auto& rule) { rule.thenReturn(probeAnswer("", "0.3.0")); }, std::nullopt},
        {"empty version", [](auto& rule) { rule.thenReturn(probeAnswer("/c", " ")); }, std::nullopt},
        {"one field", [](auto& rule) { rule.thenReturn(0, "KESTRUNE_CODEX\t/c\n"); }, std::nullopt},
        {"time-out", [](auto& rule) { rule.thenThrow(CommandTimeoutError(30)); }, std::nullopt},
        {"launch error", [](auto& rule) { rule.thenThrow(std::runtime_error("no shell")); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        c.answer(harness.probe());
        const auto installer = harness.installer();
        EXPECT_EQ(installer.probeCodex(), c.expected);
        EXPECT_EQ(installer.probeCodexVersion(),
                  c.expected ? std::optional<std::string>(c.expected->version) : std::nullopt);
        const auto calls = harness.runner->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].executable, kLoginShell);
        EXPECT_EQ(calls[0].arguments,
                  (std::vector<std::string>{"-ilc", std::string(NodeShell::nvmPrelude) + kProbeScript}));
        EXPECT_EQ(calls[0].environment, std::nullopt);
        EXPECT_EQ(calls[0].timeout, 30);
    }
}

TEST(SystemCodexInstaller, TheConfigurationVerdictComesFromLoginStatusInTheLoginShell) {
    const std::string refusal =
        "Error loading configuration: model_providers contains reserved built-in provider IDs: `openai`";
    struct Case {
        const char* name;
        std::function<void(FakeCommandRunner::Rule&)> answer;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"loads its files", [](auto& rule) { rule.thenReturn(0, "Logged in using an API key - sk-***\n"); },
         std::nullopt},
        {"refusal on standard error, after login noise",
         [&](auto& rule) { rule.thenReturn(1, "logout\n", "motd\n" + refusal + "\n  in config.toml\n"); },
         refusal + "\n  in config.toml\nlogout"},
        {"refusal on standard output",
         [&](auto& rule) { rule.thenReturn(1, "noise\n" + refusal + "\n", "warning: x"); }, refusal},
        {"the line must begin with it",
         [&](auto& rule) { rule.thenReturn(1, "", "note: " + refusal + "\n"); }, std::nullopt},
        {"an older codex without the subcommand",
         [](auto& rule) {
             rule.thenReturn(2, "", "error: unrecognized subcommand 'login'\n\nUsage: codex [OPTIONS]\n");
         },
         std::nullopt},
        {"no codex", [](auto& rule) { rule.thenReturn(127, "", "zsh: command not found: codex\n"); },
         std::nullopt},
        {"a verdict with exit 0 does not count", [&](auto& rule) { rule.thenReturn(0, refusal); },
         std::nullopt},
        {"time-out", [](auto& rule) { rule.thenThrow(CommandTimeoutError(30)); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        c.answer(harness.runner->whenScriptContains(kLoginShell, "codex login status"));
        EXPECT_EQ(harness.installer().probeCodexConfigurationRefusal(), c.expected);
        const auto calls = harness.runner->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-ilc", std::string(NodeShell::nvmPrelude) +
                                                                            "codex login status"}));
        EXPECT_EQ(calls[0].timeout, 30);
    }
    // A refusal quoting a credential is masked, and a long one is cut.
    Harness harness;
    harness.runner->whenScriptContains(kLoginShell, "codex login status")
        .thenReturn(1, "", refusal + " https://ann:pw@relay.test/v1 " + std::string(5000, 'x'));
    const std::string verdict = harness.installer().probeCodexConfigurationRefusal().value_or("");
    EXPECT_EQ(verdict.find("ann:pw"), std::string::npos) << verdict.substr(0, 200);
    EXPECT_TRUE(verdict.ends_with("\n...[npm output truncated]"));
}

TEST(SystemCodexInstaller, TheValuesCodexQuotesFromConfigTomlNeverReachTheVerdict) {
    const std::string at = "Error loading configuration: /home/tester/.codex/config.toml:";
    struct Case {
        const char* name;
        std::string refusal;  // what the fake codex prints on standard error before it exits with 1
        std::string expected;
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {"a header line where a map belongs",
         at + "9:16: invalid type: string \"Authorization: Bearer tok_live_4eC39HqLyjWDarjt\", expected a "
              "map\n",
         at + "9:16: invalid type: string \"***\", expected a map",
         {"tok_live_4eC39HqLyjWDarjt", "Bearer"}},
        {"a key in place of the wire API",
         at + "6:12: unknown variant `sk-live-Qm8xZ2pL0vR7`, expected `responses`\n",
         at + "6:12: unknown variant `***`, expected `responses`",
         {"sk-live-Qm8xZ2pL0vR7"}},
        {"an invalid value",
         at + "3:11: invalid value: string \"ghp_R2d2C3p0x9Yq7Wk4\", expected a relative URL\n",
         at + "3:11: invalid value: string \"***\", expected a relative URL",
         {"ghp_R2d2C3p0x9Yq7Wk4"}},
        {"a bare bearer token",
         at + "5:16: invalid type: string \"Bearer eyJhbGciOiJIUzI1NiJ9.e30.c2ln\", expected a map\n",
         at + "5:16: invalid type: string \"***\", expected a map",
         {"eyJhbGciOiJIUzI1NiJ9", "Bearer"}},
        {"an environment assignment",
         at + "7:20: invalid type: string \"OPENAI_API_KEY=sk-proj-Vb3nM9qW\", expected a map\n",
         at + "7:20: invalid type: string \"***\", expected a map",
         {"sk-proj-Vb3nM9qW", "OPENAI_API_KEY"}},
        {"nothing quoted: the backticks of a reserved id stay",
         at + "2:1: model_providers contains reserved built-in provider IDs: `openai`\n",
         at + "2:1: model_providers contains reserved built-in provider IDs: `openai`",
         {}},
        {"two values on one line",
         at + "4:16: invalid type: string \"X-Api-Key: xk_first_91ab\", expected a map; invalid type: string "
              "\"xk_second_27cd\", expected u64\n",
         at +
             "4:16: invalid type: string \"***\", expected a map; invalid type: string \"***\", expected u64",
         {"xk_first_91ab", "X-Api-Key", "xk_second_27cd"}},
        {"escaped quotes and backslashes inside",
         at +
             "5:16: invalid type: string \"Authorization: Bearer tok_\\\"live\\\\x\\\", expected a map\\n\", "
             "expected a map\n",
         at + "5:16: invalid type: string \"***\", expected a map",
         {"tok_", "live", "\\\\x"}},
        {"a value far longer than the cut is masked whole, not withheld",
         at + "1:9: invalid type: string \"" + std::string(std::size_t{1} << 20, 'k') +
             "\", expected a map\n",
         at + "1:9: invalid type: string \"***\", expected a map",
         {"kkkk"}},
        {"no closing quote: the rest of the line",
         at + "8:16: invalid type: string \"sk-live-Ab12\\\" cut\nNot logged in\n",
         at + "8:16: invalid type: string \"***\nNot logged in",
         {"sk-live-Ab12", "cut"}},
        {"a raw variant with backticks over two lines",
         at + "1:16: unknown variant `sk-live-Zx90\nrest`, expected `x` yz`, expected one of `read-only`, "
              "`danger-full-access`\n",
         at + "1:16: unknown variant `***`, expected one of `read-only`, `danger-full-access`",
         {"sk-live-Zx90", "rest", "yz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.runner->whenScriptContains(kLoginShell, "codex login status").thenReturn(1, "", c.refusal);
        const std::string answer = harness.installer().probeCodexConfigurationRefusal().value_or("<none>");
        EXPECT_EQ(answer, c.expected);
        for (const auto& secret : c.secrets) {
            EXPECT_EQ(answer.find(secret), std::string::npos) << secret;
        }
    }
}

TEST(SystemCodexInstaller, OnlyAPlainHttpsCustomRegistryGoesFirstInTheChain) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::string> accepted;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"https://npm.example.test", "https://npm.example.test"},
        {"HTTPS://npm.example.test//", "HTTPS://npm.example.test"},
        {" \thttps://npm.example.test:8443/repo/npm/\n", "https://npm.example.test:8443/repo/npm"},
        {"http://npm.example.test", std::nullopt},
        {"npm.example.test", std::nullopt},
        {"https://", std::nullopt},
        {"https:///path", std::nullopt},
        {"https://user@npm.example.test", std::nullopt},
        {"https://user:secret@npm.example.test", std::nullopt},
        {"https://@npm.example.test", std::nullopt},
        {"https://npm.example.test/?a=b", std::nullopt},
        {"https://npm.example.test/?", std::nullopt},
        {"https://npm.example.test/#", std::nullopt},
        {"https://npm.example.test/a b", std::nullopt},
        {"https://npm.example.test/a\u3000b", std::nullopt},
        {"https://npm.example.test/a\x01", std::nullopt},
        {"https://npm.example.test/\u200Bx", std::nullopt},
        {"https://npm.example.test/%41", std::nullopt},
        {"https://npm.example.test/\"", std::nullopt},
        {"https://npm.example.test/'", std::nullopt},
        {"https://npm.example.test/`", std::nullopt},
        {"https://npm.example.test/&", std::nullopt},
        {"https://npm.example.test/|", std::nullopt},
        {"https://npm.example.test/<", std::nullopt},
        {"https://npm.example.test/>", std::nullopt},
        {"https://npm.example.test/^", std::nullopt},
        {"https://npm.example.test/!", std::nullopt},
        {"https://npm.example.test/(", std::nullopt},
        {"https://npm.example.test/)", std::nullopt},
    };
    Harness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<absent>"));
        Environment environment;
        if (c.value) {
            environment.emplace("KESTRUNE_NPM_REGISTRY", *c.value);
        }
        std::vector<NpmRegistry> expected;
        if (c.accepted) {
            expected.push_back({"自定义 npm registry", *c.accepted});
        }
        expected.insert(expected.end(), kDefaults.begin(), kDefaults.end());
        EXPECT_EQ(harness.installer(environment).npmRegistries(), expected);
    }
}

TEST(SystemCodexInstaller, ADefaultRegistryWithoutAnAddressIsSkipped) {
    Harness harness;
    const auto installer = harness.installer({}, {{"mirror", "https://mirror.test"}, {"public", ""}});
    EXPECT_EQ(installer.npmRegistries(), (std::vector<NpmRegistry>{{"mirror", "https://mirror.test"}}));
}

TEST(SystemCodexInstaller, InstallTriesEachRegistryInOneQuotedCommand) {
    Harness harness;
    std::vector<std::string> log;
    harness.npm().thenRespond([&](const FakeCommandRunner::Call&) {
        log.push_back("npm");
        return CommandResult{0, "", ""};
    });
    harness.probe().thenRespond([&](const FakeCommandRunner::Call&) {
        log.push_back("probe");
        return probeAnswer("/opt/it's node/bin/codex", "codex-cli 0.34.0");
    });
    const SystemNodeRuntime runtime = {"/opt/it's node/bin/node", "/opt/it's node/bin/./npm", "v24.0.0"};
    const auto installer = harness.installer({{"KESTRUNE_NPM_REGISTRY", "https://custom.test/npm/"}});

    for (const auto& version : {std::optional<std::string>("0.34.0"), std::optional<std::string>()}) {
        SCOPED_TRACE(version.value_or("<latest>"));
        log.clear();
        const auto outcome =
            installer.installCodex(runtime, version, [&](const std::string& line) { log.push_back(line); });

        SystemCodexInstallOutcome expected;
        expected.codexPath = "/opt/it's node/bin/codex";
        expected.version = "codex-cli 0.34.0";
        expected.installedVia = "npm";
        EXPECT_EQ(outcome, expected);
        EXPECT_TRUE(outcome.ok());
        // One progress line, before npm starts; the check runs after it.
        EXPECT_EQ(log, (std::vector<std::string>{"正在通过 npm 安装 Codex CLI（无需管理员权限）...", "npm",
                                                 "probe"}));

        const std::string packageArgument = version ? "'@openai/codex@" + *version + "'" : "'@openai/codex'";
        const auto command = [&](const std::string& registry) {
            return "'/opt/it'\\''s node/bin/npm' 'install' '-g' " + packageArgument +
                   " '--registry=" + registry + "' '--@openai:registry=" + registry +
                   "' '--strict-ssl=true' '--userconfig=/dev/null' '--script-shell=/bin/sh' '--cache=/tmp' "
                   "'--prefer-online=true' '--offline=false' '--prefix=/opt/it'\\''s node'";
        };
        const auto calls = harness.runner->calls();
        const auto& npmCall = calls[calls.size() - 2];
        EXPECT_EQ(npmCall.executable, "/bin/sh");
        EXPECT_EQ(npmCall.arguments,
                  (std::vector<std::string>{"-c", command("https://custom.test/npm") + " || " +
                                                      command("https://mirror.test") + " || " +
                                                      command("https://public.test")}));
        EXPECT_EQ(npmCall.environment, installer.npmPolicy().subprocessEnvironment("/opt/it's node/bin/npm"));
        EXPECT_EQ(npmCall.environment->at("PATH"), "/opt/it's node/bin:/usr/bin:/bin");
        EXPECT_EQ(npmCall.timeout, 600);
        EXPECT_EQ(npmCall.killGrace, 30);
        EXPECT_EQ(calls.back().killGrace, 3) << "the probe after it is stopped as every other run";
    }
    EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
}

TEST(SystemCodexInstaller, EveryFailureIsAnOutcomeAndTheGateIsFreeAfterwards) {
    const std::string prefix = "安装 @openai/codex 失败：";
    struct Case {
        const char* name;
        SystemNodeRuntime runtime;
        std::function<void(Harness&)> script;
        SystemCodexInstallOutcome expected;
    };
    const Case cases[] = {
        {"relative node path",
         {"node", "npm", "v24.0.0"},
         [](Harness&) {},
         failed(prefix + "Node.js 或 npm 路径无效，无法确定安全的 npm 全局目录。")},
        {"npm not beside node",
         {"/opt/node/bin/node", "/usr/bin/npm", "v24.0.0"},
         [](Harness&) {},
         failed(prefix + "Node.js 或 npm 路径无效，无法确定安全的 npm 全局目录。")},
        {"npm times out", kRuntime, [](Harness& h) { h.npm().thenThrow(CommandTimeoutError(600)); },
         failed(prefix + "无法执行 npm")},
        {"the shell does not start", kRuntime,
         [](Harness& h) { h.npm().thenThrow(std::runtime_error("spawn")); }, failed(prefix + "无法执行 npm")},
        {"npm fails silently", kRuntime, [](Harness& h) { h.npm().thenReturn(243, "some output"); },
         failed(prefix + "npm 退出码 243")},
        {"npm fails with a message", kRuntime,
         [](Harness& h) { h.npm().thenReturn(1, "", "npm error 404\nnpm error //r/:_authToken=s3cret\n"); },
         failed(prefix + "npm error 404\nnpm error //r/:_authToken=***\n")},
        {"codex does not answer afterwards", kRuntime,
         [](Harness& h) {
             h.npm().thenReturn(0);
             h.probe().thenReturn(127);
         },
         failed("安装 @openai/codex 成功，但安装后无法运行 codex（codex --version "
                "失败），请打开新的终端窗口后重试。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        c.script(harness);
        std::vector<std::string> lines;
        const auto outcome = harness.installer().installCodex(
            c.runtime, std::nullopt, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(outcome, c.expected);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
        EXPECT_EQ(lines.empty(), harness.runner->calls().empty());
    }
}

TEST(SystemCodexInstaller, APrefixTheUserCannotWriteStartsNoNpmAndChangesNothing) {
    TempHome temp;
    Harness harness;
    harness.prefixWritable = false;
    const std::string cache = temp.file("install-cache");
    std::vector<std::string> lines;

    const auto outcome = harness.installer({}, kDefaults, cache)
                             .installCodex({"/usr/bin/node", "/usr/bin/npm", "v20.19.0"}, std::nullopt,
                                           [&](const std::string& line) { lines.push_back(line); });

    EXPECT_EQ(outcome, failed("安装 @openai/codex 失败：当前用户无法写入 npm 全局目录 /usr。"));
    EXPECT_EQ(harness.checked, (std::vector<AutomaticNpmDestination>{{"/usr/bin/npm", "/usr"}}));
    EXPECT_TRUE(harness.runner->calls().empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(temp.exists("install-cache"));
    EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
}

TEST(SystemCodexInstaller, ACacheThatIsNotAFolderStopsBeforeTheGate) {
    Harness harness;
    const auto installer = harness.installer({}, kDefaults, "/dev/null");
    const std::string error = installer.installCodex(kRuntime, std::nullopt, {}).error.value_or("");
    const std::string expectedStart = "安装 @openai/codex 失败：无法准备隔离的 npm 缓存目录 /dev/null：";
    EXPECT_EQ(error.substr(0, expectedStart.size()), expectedStart);
    EXPECT_GT(error.size(), expectedStart.size());  // the reason follows
    EXPECT_TRUE(harness.runner->calls().empty());
}

TEST(SystemCodexInstaller, TwoInstallationsNeverMutateAtOnce) {
    Harness harness;
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    harness.npm().thenRespond([&](const FakeCommandRunner::Call&) {
        mostInside = std::max(mostInside.load(), ++inside);
        std::this_thread::sleep_for(50ms);
        return CommandResult{0, "", ""};
    });
    // The check after npm belongs to the mutation as well.
    harness.probe().thenRespond([&](const FakeCommandRunner::Call&) {
        std::this_thread::sleep_for(20ms);
        --inside;
        return probeAnswer("/opt/node/bin/codex", "0.34.0");
    });
    const auto installer = harness.installer();
    std::vector<std::jthread> threads;
    std::mutex mutex;
    std::vector<SystemCodexInstallOutcome> outcomes;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            auto outcome = installer.installCodex(kRuntime, std::nullopt, {});
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        });
    }
    threads.clear();
    EXPECT_EQ(mostInside, 1);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.ok());
    }
}

TEST(SystemCodexInstaller, CancelledWhileWaitingForTheGate) {
    Harness harness;
    const auto installer = harness.installer();
    const auto& gate = CodexMutationGate::shared();
    const auto holder = gate->acquire();

    StopSource stop;
    std::optional<SystemCodexInstallOutcome> outcome;
    std::jthread waiting([&] {
        const CancellationScope scope(stop.get_token());
        outcome = installer.installCodex(kRuntime, std::nullopt, {});
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (gate->waiterCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(gate->waiterCount(), 1u);
    stop.request_stop();
    waiting.join();

    EXPECT_EQ(outcome, failed("安装 @openai/codex 失败：安装已取消。"));
    EXPECT_EQ(gate->owner(), holder);  // the holder is not affected
    EXPECT_TRUE(harness.runner->calls().empty());
    gate->release(holder);
}

TEST(SystemCodexInstaller, CancelledWhileNpmRunsCannotRunNpm) {
    Harness harness;
    harness.npm().thenHang();
    const auto installer = harness.installer();
    StopSource stop;
    std::optional<SystemCodexInstallOutcome> outcome;
    std::jthread running([&] {
        const CancellationScope scope(stop.get_token());
        outcome = installer.installCodex(kRuntime, std::nullopt, {});
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (harness.runner->calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    stop.request_stop();
    running.join();
    EXPECT_EQ(outcome, failed("安装 @openai/codex 失败：无法执行 npm"));
    EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
}

TEST(SanitizedNpmDiagnostic, MasksCredentialsAndKeepsTheirPrefixes) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"proxy URL", "connect via http://alice:pa55@proxy.test:8080/x failed",
         "connect via http://***:***@proxy.test:8080/x failed"},
        {"scheme in capitals, user only", "HTTPS://token@r.test/", "HTTPS://***:***@r.test/"},
        {"socks", "socks5h://u:p@h socks://u@h socks5://u@h",
         "socks5h://***:***@h socks://***:***@h socks5://***:***@h"},
        {"no credentials", "https://r.test/a@b", "https://r.test/a@b"},
        {"auth-token setting", "//r.test/:_authToken=abc.def ok", "//r.test/:_authToken=*** ok"},
        {"environment auth token, any case", "NPM_CONFIG_//R/:_AUTHTOKEN : xyz",
         "NPM_CONFIG_//R/:_AUTHTOKEN : ***"},
        {"bearer header", "Authorization: Bearer abc.def\n", "Authorization: Bearer ***\n"},
        {"basic header, lower case", "authorization:basic Zm9vOmJhcg==", "authorization:basic ***"},
        {"access token", "token npm_abcdEFGH1234-_x used", "token npm_*** used"},
        {"too short for a token", "npm_abc1234", "npm_abc1234"},
        {"token prefix is case-sensitive", "NPM_abcdefghijkl", "NPM_abcdefghijkl"},
        {"token inside a word", "xnpm_abcdefghijkl", "xnpm_abcdefghijkl"},
        {"all four at once",
         "GET https://bob:hunter2@proxy.test\n_authToken=t0k3n\nAuthorization: Bearer "
         "b34r3r\nnpm_0123456789abcdef\n",
         "GET https://***:***@proxy.test\n_authToken=***\nAuthorization: Bearer ***\nnpm_***\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizedNpmDiagnostic(c.input, 4096), c.expected);
    }
}

TEST(SanitizedNpmDiagnostic, CutsAtTheLimitInUserPerceivedCharactersAfterMasking) {
    const std::string marker = "\n...[npm output truncated]";
    std::string accented;
    for (int i = 0; i < 10; ++i) {
        accented += "e\u0301";  // one character of two code points
    }
    struct Case {
        const char* name;
        std::string input;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"5000 characters", std::string(5000, 'a'), 4096, std::string(4096, 'a') + marker},
        {"exactly the limit", std::string(4096, 'a'), 4096, std::string(4096, 'a')},
        {"graphemes, not bytes", accented, 3, "e\u0301e\u0301e\u0301" + marker},
        {"graphemes at the limit", accented, 10, accented},
        {"a secret at the cut is masked first", std::string(4090, 'a') + " npm_abcdefghijkl", 4096,
         std::string(4090, 'a') + " npm_*" + marker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizedNpmDiagnostic(c.input, c.limit), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
