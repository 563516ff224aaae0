#include "Installers/SystemCodexUpdater.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Installers/SystemCodexInstaller.h"
#include "Support/Base64.h"
#include "Support/Cancellation.h"
#include "Support/Eventually.h"
#include "Support/FakeCommandRunner.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeCommandRunner;
using testing::TempHome;

const SystemNodeRuntime kRuntime = {"/opt/node/bin/node", "/opt/node/bin/npm", "v24.0.0"};
constexpr const char* kRegistry = "https://public.test";
// An existing folder: preparing it as the cache creates nothing.
constexpr const char* kCache = "/tmp";

const std::string kChecking = "正在检查 Codex CLI 最新版本...";
const std::string kSkipped = "Codex CLI 版本检查已跳过";
const std::string kFailed = "Codex CLI 更新失败";
const std::string kSeveral = "系统中可能存在多个 Codex/npm 安装，请检查 PATH 与 npm 全局目录。";

const std::string kPinned =
    "'--registry=https://public.test' '--@openai:registry=https://public.test' '--strict-ssl=true' "
    "'--userconfig=/dev/null' '--script-shell=/bin/sh' '--cache=/tmp' '--prefer-online=true' "
    "'--offline=false'";

std::string latestLine(const std::string& json) {
    return "\nKESTRUNE_CODEX_LATEST\t" + json + "\n";
}

SystemCodexUpdateOutcome outcome(bool ok, std::string status, std::string detail, bool updated, bool skipped,
                                 std::optional<std::string> installed, std::optional<std::string> latest,
                                 std::optional<std::string> verified) {
    return {ok, std::move(status), std::move(detail), updated, skipped, installed, latest, verified};
}

struct Harness {
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    std::mutex mutex;
    std::deque<std::optional<CodexProbe>> answers;  // the last one repeats
    std::vector<std::string> lines;

    bool prefixWritable = true;  // the runtimes here are made up: their prefixes count as the user's own

    SystemCodexUpdater updater(std::string cache = kCache) const {
        return SystemCodexUpdater(NodeShell(runner, {{"SHELL", "/bin/zsh"}}), {{"HOME", "/home/tester"}},
                                  cache, kRegistry,
                                  [this](const AutomaticNpmDestination&) { return prefixWritable; });
    }
    FakeCommandRunner::Rule& query() {
        return runner->whenScriptContains("/bin/sh", "'view' '@openai/codex@latest'");
    }
    FakeCommandRunner::Rule& install() { return runner->whenScriptContains("/bin/sh", "'install' '-g'"); }
    void rechecks(std::vector<std::optional<CodexProbe>> sequence) {
        answers.assign(sequence.begin(), sequence.end());
    }

    CodexRecheck recheck() {
        return [this]() -> std::optional<CodexProbe> {
            std::lock_guard lock(mutex);
            auto answer = answers.front();
            if (answers.size() > 1) {
                answers.pop_front();
            }
            return answer;
        };
    }
    CodexProgress progress() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
    SystemCodexUpdateOutcome run(const std::string& installedOutput = "codex-cli 0.34.0",
                                 const SystemNodeRuntime& runtime = kRuntime) {
        return updater().updateCodexIfNeeded(runtime, installedOutput, recheck(), progress());
    }
    std::size_t installs() const {
        std::size_t count = 0;
        for (const auto& script : runner->scripts()) {
            count += script.find("'install' '-g'") != std::string::npos ? 1 : 0;
        }
        return count;
    }
};

TEST(SystemCodexUpdater, QueriesTheLatestVersionThroughItsScript) {
    Harness harness;
    harness.query().thenReturn(0, latestLine("\"0.34.0\""));
    harness.rechecks({CodexProbe{"/c", "0.34.0"}});
    harness.run();

    const std::string command =
        "'/opt/node/bin/npm' 'view' '@openai/codex@latest' 'version' '--json' " + kPinned;
    const std::string expected = "if codex_latest_json=$(" + command + R"SCRIPT(); then
  case "$codex_latest_json" in
    *'
'*)
      codex_latest_error_b64=$(printf '%s' "$codex_latest_json" | /usr/bin/base64 | /usr/bin/tr -d '\n')
      printf '\nKESTRUNE_CODEX_LATEST_ERROR\t%s\n' "$codex_latest_error_b64"
      exit 1
      ;;
  esac
  printf '\nKESTRUNE_CODEX_LATEST\t%s\n' "$codex_latest_json"
else
  codex_latest_status=$?
  codex_latest_error_b64=$(printf '%s' "$codex_latest_json" | /usr/bin/base64 | /usr/bin/tr -d '\n')
  printf '\nKESTRUNE_CODEX_LATEST_ERROR\t%s\n' "$codex_latest_error_b64"
  exit "$codex_latest_status"
fi)SCRIPT";
    const auto calls = harness.runner->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].executable, "/bin/sh");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-c", expected}));
    EXPECT_EQ(calls[0].environment, harness.updater().npmPolicy().subprocessEnvironment("/opt/node/bin/npm"));
    EXPECT_EQ(calls[0].timeout, 10);
    EXPECT_EQ(calls[0].killGrace, 3);
}

TEST(SystemCodexUpdater, UpdatesToTheLatestVersionAndConfirmsIt) {
    for (const bool withProgress : {true, false}) {
        SCOPED_TRACE(withProgress);
        Harness harness;
        harness.query().thenReturn(0, latestLine("\"0.35.0\""));
        harness.install().thenReturn(0, "added 1 package");
        harness.rechecks({CodexProbe{"/c", "codex-cli 0.34.0"}, CodexProbe{"/c", "codex-cli 0.35.0"}});
        const auto result =
            harness.updater().updateCodexIfNeeded(kRuntime, "codex-cli 0.34.0", harness.recheck(),
                                                  withProgress ? harness.progress() : CodexProgress());

        EXPECT_EQ(result, outcome(true, "Codex CLI 更新完成", "Codex CLI 已更新到 0.35.0。", true, false,
                                  "0.34.0", "0.35.0", "0.35.0"));
        const std::vector<std::string> lines = {kChecking, "发现 Codex CLI 0.34.0，正在更新到 0.35.0...",
                                                "正在从 npm 官方 registry 更新 Codex CLI...",
                                                "Codex CLI 已更新到 0.35.0。"};
        EXPECT_EQ(harness.lines, withProgress ? lines : std::vector<std::string>());
        const auto calls = harness.runner->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{
                                          "-c", "'/opt/node/bin/npm' 'install' '-g' '@openai/codex@0.35.0' " +
                                                    kPinned + " '--prefix=/opt/node'"}));
        EXPECT_EQ(calls[1].environment, calls[0].environment);
        EXPECT_EQ(calls[1].timeout, 600);
        EXPECT_EQ(calls[1].killGrace, 30);
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
    }
}

TEST(SystemCodexUpdater, DecidesWithTheVersionReadAgainUnderTheGate) {
    struct Case {
        const char* name;
        std::string installedOutput;
        std::string latestJSON;
        std::optional<CodexProbe> recheck;
        SystemCodexUpdateOutcome expected;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"installed version unreadable",
         "codex-cli 0.34.0 (build 7)",
         "",
         std::nullopt,
         outcome(true, kSkipped, "⚠ 无法解析当前 Codex CLI 版本，已跳过自动更新。", false, true, std::nullopt,
                 std::nullopt, std::nullopt),
         {kChecking, "⚠ 无法解析当前 Codex CLI 版本，已跳过自动更新。"}},
        {"gone when read again",
         "codex-cli 0.34.0",
         "\"0.35.0\"",
         std::nullopt,
         outcome(true, kSkipped, "⚠ 无法重新确认当前 Codex CLI 版本，已跳过自动更新。", false, true, "0.34.0",
                 "0.35.0", std::nullopt),
         {kChecking, "⚠ 无法重新确认当前 Codex CLI 版本，已跳过自动更新。"}},
        {"blank path when read again",
         "codex-cli 0.34.0",
         "\"0.35.0\"",
         CodexProbe{" \n", "0.34.0"},
         outcome(true, kSkipped, "⚠ 无法重新确认当前 Codex CLI 版本，已跳过自动更新。", false, true, "0.34.0",
                 "0.35.0", std::nullopt),
         {kChecking, "⚠ 无法重新确认当前 Codex CLI 版本，已跳过自动更新。"}},
        {"updated meanwhile by someone else",
         "codex-cli 0.34.0",
         "\"0.35.0\"",
         CodexProbe{"/c", "codex-cli 0.35.0+b"},
         outcome(true, "Codex CLI 已是最新版本", "Codex CLI 已是最新版本（0.35.0+b）。", false, false,
                 "0.35.0+b", "0.35.0", "0.35.0+b"),
         {kChecking, "Codex CLI 已是最新版本（0.35.0+b）。"}},
        {"newer than the registry",
         "0.40.0",
         "\"0.39.0\"",
         CodexProbe{"/c", "v0.40.0"},
         outcome(true, "Codex CLI 无需更新",
                 "当前 Codex CLI 版本 0.40.0 高于 registry 最新版本 0.39.0，不会降级。", false, false,
                 "0.40.0", "0.39.0", "0.40.0"),
         {kChecking, "当前 Codex CLI 版本 0.40.0 高于 registry 最新版本 0.39.0，不会降级。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.query().thenReturn(0, latestLine(c.latestJSON));
        harness.rechecks({c.recheck});
        EXPECT_EQ(harness.run(c.installedOutput), c.expected);
        EXPECT_EQ(harness.lines, c.lines);
        EXPECT_EQ(harness.installs(), 0u);
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
    }
}

TEST(SystemCodexUpdater, ALookupThatFailsSkipsTheCheck) {
    const std::string errorJSON = "{\n  \"error\": {\"code\": \"E404\"}\n}";
    struct Case {
        const char* name;
        std::function<void(FakeCommandRunner::Rule&)> answer;
        std::string detail;
    };
    const Case cases[] = {
        {"time-out", [](auto& rule) { rule.thenThrow(CommandTimeoutError(10)); },
         "npm 官方 registry 查询超时（10 秒）"},
        {"time-out with a fraction", [](auto& rule) { rule.thenThrow(CommandTimeoutError(2.5)); },
         "npm 官方 registry 查询超时（2.5 秒）"},
        {"shell does not start",
         [](auto& rule) { rule.thenThrow(std::runtime_error("spawn https://u:p@proxy.test")); },
         "无法启动 npm 版本查询：spawn https://***:***@proxy.test"},
        {"npm fails with a message",
         [](auto& rule) {
             rule.thenReturn(1, "\nKESTRUNE_CODEX_LATEST_ERROR\tAAAA\n", "\n npm error E404 _authToken=x \n");
         },
         "npm 官方 registry: npm error E404 _authToken=***"},
        {"npm fails with its answer only",
         [&](auto& rule) {
             rule.thenReturn(1, "\nKESTRUNE_CODEX_LATEST_ERROR\t" + Base64::encode(errorJSON) + "\n");
         },
         "npm 官方 registry: " + errorJSON},
        {"error marker that is not Base64",
         [](auto& rule) { rule.thenReturn(1, "\nKESTRUNE_CODEX_LATEST_ERROR\t!!!!\n"); },
         "npm 官方 registry: npm 版本查询退出码 1"},
        {"npm fails silently", [](auto& rule) { rule.thenReturn(7); },
         "npm 官方 registry: npm 版本查询退出码 7"},
        {"no marker", [](auto& rule) { rule.thenReturn(0, "\"0.35.0\"\n"); },
         "npm 版本查询输出中缺少有效的结果标记。"},
        {"two fields", [](auto& rule) { rule.thenReturn(0, latestLine("\"0.35.0\"\tx")); },
         "npm 版本查询输出中缺少有效的结果标记。"},
        {"not JSON", [](auto& rule) { rule.thenReturn(0, latestLine("0.35.0")); },
         "npm 版本查询结果不是有效的 JSON SemVer 字符串。"},
        {"a JSON array", [](auto& rule) { rule.thenReturn(0, latestLine("[\"0.35.0\"]")); },
         "npm 版本查询结果不是有效的 JSON SemVer 字符串。"},
        {"not a version", [](auto& rule) { rule.thenReturn(0, latestLine("\"0.35\"")); },
         "npm 版本查询结果不是有效的 JSON SemVer 字符串。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        c.answer(harness.query());
        harness.rechecks({CodexProbe{"/c", "0.34.0"}});
        EXPECT_EQ(harness.run(),
                  outcome(true, kSkipped, c.detail, false, true, "0.34.0", std::nullopt, std::nullopt));
        EXPECT_EQ(harness.lines, (std::vector<std::string>{
                                     kChecking, "⚠ 无法检查 Codex CLI 最新版本，继续使用当前版本 0.34.0。",
                                     "Codex CLI 版本查询详情：" + c.detail}));
        EXPECT_EQ(harness.runner->calls().size(), 1u);
    }
}

TEST(SystemCodexUpdater, NoDestinationWritablePrefixCacheOrRegistrySkipsTheCheckWithoutRunningNpm) {
    {
        Harness harness;
        const auto result = harness.run("0.34.0", {"/opt/node/node", "/opt/node/npm", "v24.0.0"});
        EXPECT_EQ(result, outcome(true, kSkipped, "Node.js 或 npm 路径无效，无法确定安全的 npm 全局目录。",
                                  false, true, "0.34.0", std::nullopt, std::nullopt));
    }
    {
        Harness harness;
        const auto result =
            harness.updater("/dev/null")
                .updateCodexIfNeeded(kRuntime, "0.34.0", harness.recheck(), harness.progress());
        const std::string start = "无法准备隔离的 npm 缓存目录 /dev/null：";
        EXPECT_EQ(result.detailText.substr(0, start.size()), start);
        EXPECT_GT(result.detailText.size(), start.size());
        EXPECT_TRUE(result.checkSkipped);
        EXPECT_TRUE(harness.runner->calls().empty());
    }
    {
        TempHome temp;
        Harness harness;
        harness.prefixWritable = false;
        const auto result = harness.updater(temp.file("update-cache"))
                                .updateCodexIfNeeded({"/usr/bin/node", "/usr/bin/npm", "v20.19.0"}, "0.34.0",
                                                     harness.recheck(), harness.progress());
        const std::string detail = "当前用户无法写入 npm 全局目录 /usr，已跳过自动更新。";
        EXPECT_EQ(result, outcome(true, kSkipped, detail, false, true, "0.34.0", std::nullopt, std::nullopt));
        EXPECT_EQ(harness.lines, (std::vector<std::string>{
                                     kChecking, "⚠ 无法检查 Codex CLI 最新版本，继续使用当前版本 0.34.0。",
                                     "Codex CLI 版本查询详情：" + detail}));
        EXPECT_TRUE(harness.runner->calls().empty());
        EXPECT_FALSE(temp.exists("update-cache"));
    }
    {
        Harness harness;
        const SystemCodexUpdater updater(NodeShell(harness.runner, {}), {{"HOME", "/home/tester"}}, kCache,
                                         "", [](const AutomaticNpmDestination&) { return true; });
        const auto result =
            updater.updateCodexIfNeeded(kRuntime, "0.34.0", harness.recheck(), harness.progress());
        EXPECT_EQ(result, outcome(true, kSkipped, "未配置 npm 官方 registry，无法查询最新版本。", false, true,
                                  "0.34.0", std::nullopt, std::nullopt));
        EXPECT_TRUE(harness.runner->calls().empty());
    }
}

TEST(SystemCodexUpdater, ReadsTheLatestVersionFromTheLastMarker) {
    struct Case {
        const char* name;
        std::string output;
        std::string latest;
    };
    const Case cases[] = {
        {"two markers", latestLine("\"0.1.0\"") + latestLine("\"0.35.0\""), "0.35.0"},
        {"CR LF line ends", "npm notice\r\nKESTRUNE_CODEX_LATEST\t\"0.35.0\"\r\n", "0.35.0"},
        {"a pre-release is installed over an older release", latestLine("\"0.35.0-alpha.1\""),
         "0.35.0-alpha.1"},
        {"escaped JSON", latestLine("\"\\u0030.35.0\""), "0.35.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.query().thenReturn(0, c.output);
        harness.install().thenReturn(0);
        harness.rechecks({CodexProbe{"/c", "0.34.0"}, CodexProbe{"/c", c.latest}});
        const auto result = harness.run();
        EXPECT_TRUE(result.updated);
        EXPECT_EQ(result.latestVersion, c.latest);
        EXPECT_NE(harness.runner->scripts().back().find("'@openai/codex@" + c.latest + "'"),
                  std::string::npos);
    }
}

TEST(SystemCodexUpdater, AnUpdateThatFailsOrIsNotConfirmedIsNotOk) {
    struct Case {
        const char* name;
        std::function<void(FakeCommandRunner::Rule&)> answer;
        std::optional<CodexProbe> afterwards;
        std::string detail;
        std::optional<std::string> verified;
    };
    const std::optional<CodexProbe> updated = CodexProbe{"/c", "0.35.0"};
    const Case cases[] = {
        {"time-out", [](auto& rule) { rule.thenThrow(CommandTimeoutError(600)); }, updated,
         "npm 官方 registry: 更新超时（600 秒）", std::nullopt},
        {"shell does not start", [](auto& rule) { rule.thenThrow(std::runtime_error("spawn failed")); },
         updated, "npm 官方 registry: spawn failed", std::nullopt},
        {"npm fails with a message",
         [](auto& rule) { rule.thenReturn(1, "out", "\n npm error EACCES Authorization: Bearer abc \n"); },
         updated, "npm 官方 registry: npm error EACCES Authorization: Bearer ***", std::nullopt},
        {"npm fails with output only",
         [](auto& rule) { rule.thenReturn(1, " npm_abcdefghijkl leaked \n", " \n"); }, updated,
         "npm 官方 registry: npm_*** leaked", std::nullopt},
        {"npm fails silently", [](auto& rule) { rule.thenReturn(5); }, updated,
         "npm 官方 registry: npm 返回退出码 5", std::nullopt},
        {"codex gone afterwards", [](auto& rule) { rule.thenReturn(0); }, std::nullopt,
         "npm 更新命令已完成，但无法确认更新后的 Codex CLI 版本。" + kSeveral, std::nullopt},
        {"another codex earlier on the PATH", [](auto& rule) { rule.thenReturn(0); },
         CodexProbe{"/c", "0.34.0"},
         "npm 更新命令已完成，但当前 Codex CLI 仍为 0.34.0，目标版本为 0.35.0。" + kSeveral, "0.34.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        harness.query().thenReturn(0, latestLine("\"0.35.0\""));
        c.answer(harness.install());
        harness.rechecks({CodexProbe{"/c", "0.34.0"}, c.afterwards});
        EXPECT_EQ(harness.run(),
                  outcome(false, kFailed, c.detail, false, false, "0.34.0", "0.35.0", c.verified));
        EXPECT_EQ(harness.lines,
                  (std::vector<std::string>{kChecking, "发现 Codex CLI 0.34.0，正在更新到 0.35.0...",
                                            "正在从 npm 官方 registry 更新 Codex CLI..."}));
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
    }
}

// Runs one update on its own thread under its own stop source.
struct CancellableRun {
    StopSource stop;
    bool cancelled = false;
    std::optional<SystemCodexUpdateOutcome> result;
    std::jthread thread;

    explicit CancellableRun(Harness& harness)
        : thread([this, &harness] {
              const CancellationScope scope(stop.get_token());
              try {
                  result = harness.run();
              } catch (const CancellationError&) {
                  cancelled = true;
              }
          }) {}
};

TEST(SystemCodexUpdater, CancellationIsTheOnlyErrorAndReleasesTheGate) {
    {
        SCOPED_TRACE("while npm installs");
        Harness harness;
        harness.query().thenReturn(0, latestLine("\"0.35.0\""));
        harness.install().thenHang();
        harness.rechecks({CodexProbe{"/c", "0.34.0"}});
        CancellableRun run(harness);
        ASSERT_TRUE(eventually([&] { return harness.installs() == 1; }));
        run.stop.request_stop();
        run.thread.join();
        EXPECT_TRUE(run.cancelled);
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
    }
    {
        SCOPED_TRACE("while waiting for the gate");
        Harness harness;
        harness.query().thenReturn(0, latestLine("\"0.35.0\""));
        harness.rechecks({CodexProbe{"/c", "0.34.0"}});
        const auto& gate = CodexMutationGate::shared();
        const auto holder = gate->acquire();
        CancellableRun run(harness);
        ASSERT_TRUE(eventually([&] { return gate->waiterCount() == 1; }));
        run.stop.request_stop();
        run.thread.join();
        EXPECT_TRUE(run.cancelled);
        EXPECT_EQ(gate->owner(), holder);
        EXPECT_EQ(harness.installs(), 0u);
        gate->release(holder);
    }
    {
        SCOPED_TRACE("between two progress lines");
        Harness harness;
        harness.query().thenReturn(0, latestLine("\"0.35.0\""));
        harness.rechecks({CodexProbe{"/c", "0.34.0"}});
        StopSource stop;
        const CancellationScope scope(stop.get_token());
        const auto updater = harness.updater();
        EXPECT_THROW(updater.updateCodexIfNeeded(kRuntime, "0.34.0", harness.recheck(),
                                                 [&](const std::string& line) {
                                                     harness.lines.push_back(line);
                                                     if (line.rfind("发现", 0) == 0) {
                                                         stop.request_stop();
                                                     }
                                                 }),
                     CancellationError);
        EXPECT_EQ(harness.lines.size(), 2u);
        EXPECT_EQ(harness.installs(), 0u);
        EXPECT_EQ(CodexMutationGate::shared()->owner(), std::nullopt);
    }
}

TEST(SystemCodexUpdater, AnUpdateAndAnInstallationNeverMutateAtOnce) {
    auto runner = std::make_shared<FakeCommandRunner>();
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    const auto enter = [&](const FakeCommandRunner::Call&) {
        mostInside = std::max(mostInside.load(), ++inside);
        std::this_thread::sleep_for(50ms);
        return CommandResult{0, "", ""};
    };
    runner->whenScriptContains("/bin/sh", "'view' '@openai/codex@latest'")
        .thenReturn(0, latestLine("\"0.35.0\""));
    runner->whenScriptContains("/bin/sh", "'install' '-g'").thenRespond(enter);
    runner->whenScriptContains("/bin/zsh", "command -v codex")
        .thenRespond([&](const FakeCommandRunner::Call&) {
            std::this_thread::sleep_for(20ms);
            --inside;
            return CommandResult{0, "KESTRUNE_CODEX\t/opt/node/bin/codex\t0.35.0\n", ""};
        });
    const NodeShell shell(runner, {{"SHELL", "/bin/zsh"}});
    const Environment environment = {{"HOME", "/home/tester"}};
    const auto ownPrefix = [](const AutomaticNpmDestination&) { return true; };
    const SystemCodexInstaller installer(shell, environment, std::string(kCache), {{"public", kRegistry}},
                                         ownPrefix);
    const SystemCodexUpdater updater(shell, environment, std::string(kCache), kRegistry, ownPrefix);

    std::atomic<int> rechecks{0};
    const CodexRecheck recheck = [&]() -> std::optional<CodexProbe> {
        if (rechecks++ == 0) {
            return CodexProbe{"/c", "0.34.0"};
        }
        --inside;  // the verification ends the update's mutation
        return CodexProbe{"/c", "0.35.0"};
    };
    std::optional<SystemCodexUpdateOutcome> updateResult;
    std::optional<SystemCodexInstallOutcome> installResult;
    {
        std::jthread update(
            [&] { updateResult = updater.updateCodexIfNeeded(kRuntime, "0.34.0", recheck, {}); });
        std::jthread install([&] { installResult = installer.installCodex(kRuntime, std::nullopt, {}); });
    }
    EXPECT_EQ(mostInside, 1);
    ASSERT_TRUE(updateResult && installResult);
    EXPECT_TRUE(updateResult->updated);
    EXPECT_TRUE(installResult->ok());
}

}  // namespace
}  // namespace kestrune
