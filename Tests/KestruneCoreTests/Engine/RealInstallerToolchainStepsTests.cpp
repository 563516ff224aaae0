/*
 * Walks a login run through the toolchain steps from the Node.js check on, with fakes arranged per
 * case, and compares the emitted events and the final error. Cases cover Node.js being kept,
 * replaced or reinstalled, npm failing late, and the Codex CLI message for each mix of fresh
 * install, update and skipped check. Further cases cover the file-writing and diagnostics steps
 * and a Codex that refuses its configuration. Unless a case overrides them, the fakes report
 * Node.js v24.0.0 with npm 11.0.0 and an installed Codex. Each case drains the stream from run()
 * into events plus its error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Engine/RealInstallerEngine.h"
#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"
#include "Support/FakeEngineCollaborators.h"
#include "Support/InstallStreamDrain.h"

namespace kestrune {
namespace {

using S = InstallStep;
using T = InstallStatus;
using testing::drain;
using testing::FakeNodeInstaller;
using testing::SeenEvent;
using Events = std::vector<SeenEvent>;

AccountInput loginInput() {
    AccountInput in;
    in.mode = AccountInput::Mode::login;
    in.username = "user";
    in.password = "pw";
    return in;
}

// The events from step 5 on.
Events toolchainEvents(const testing::DrainedStream& drained) {
    Events out;
    for (const auto& entry : drained.seen()) {
        // Relies on the InstallStep order, with checkNode as the first toolchain step.
        if (std::get<0>(entry) >= S::checkNode) {
            out.push_back(entry);
        }
    }
    return out;
}

// Running and success messages shared by the cases; kCheckNpmOk assumes the fake npm reports
// 11.0.0.
const SeenEvent kCheckNodeRunning{S::checkNode, T::running, "正在检查 Node.js..."};
const SeenEvent kInstallNodeRunning{S::installNode, T::running,
                                    "正在通过 nvm 安装 Node.js（无需管理员权限）..."};
const SeenEvent kCheckNpmRunning{S::checkNPM, T::running, "正在检查 npm..."};
const SeenEvent kCheckNpmOk{S::checkNPM, T::succeeded, "检测到 npm 11.0.0"};
const SeenEvent kCodexRunning{S::installCodexCLI, T::running, "正在检查 Codex CLI..."};
const SeenEvent kCodexInstalling{S::installCodexCLI, T::running, "正在安装 Codex CLI（无需管理员权限）..."};

// Builds an updater result; detail defaults to a marker so a test can tell when the updater's own
// text becomes the step message.
SystemCodexUpdateOutcome updateOutcome(bool ok, bool updated, bool skipped,
                                       std::optional<std::string> verified, std::string detail = "更新详情") {
    SystemCodexUpdateOutcome outcome;
    outcome.ok = ok;
    outcome.detailText = std::move(detail);
    outcome.updated = updated;
    outcome.checkSkipped = skipped;
    outcome.verifiedVersion = std::move(verified);
    return outcome;
}

class RealInstallerToolchainStepsTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
    std::shared_ptr<const WallClock> clock =
        std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point{});
};

TEST_F(RealInstallerToolchainStepsTest, NodeAndNpmBranches) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeEngineCollaborators&)> arrange;
        Events expectedPrefix;  // the events up to and including step 7
        // Expected thrown error; when set, the run must stop right after the prefix.
        std::optional<InstallError> error;
    };
    const Case cases[] = {
        {"old Node.js is replaced",
         [](auto& f) {
             // A v18 runtime counts as unusable and is replaced through nvm, while v20 in the next
             // case is kept.
             f.node->onProbeNode = [] { return std::optional(FakeNodeInstaller::runtime("v18.19.0")); };
         },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded, "未检测到可用的 Node.js，将自动安装"},
          kInstallNodeRunning,
          {S::installNode, T::succeeded, "Node.js 安装完成（来源：nvm）"},
          kCheckNpmRunning,
          kCheckNpmOk},
         std::nullopt},
        {"usable Node.js is kept",
         [](auto& f) {
             f.node->onProbeNode = [] { return std::optional(FakeNodeInstaller::runtime("v20.0.0")); };
         },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded, "检测到 Node.js v20.0.0"},
          {S::installNode, T::skipped, "已存在 Node.js v20.0.0，无需安装"},
          kCheckNpmRunning,
          kCheckNpmOk},
         std::nullopt},
        {"Node.js without npm is reinstalled; source unnamed",
         [](auto& f) {
             f.node->onProbeNode = [] { return std::optional(FakeNodeInstaller::runtime("v22.3.0")); };
             // By-value counter in a mutable lambda: the first npm probe, during checkNode, fails
             // and later ones succeed, so the reinstall is followed by a passing npm check.
             int calls = 0;
             f.node->onProbeNpm = [calls]() mutable {
                 return ++calls == 1 ? std::nullopt : std::optional<std::string>("11.0.0");
             };
             // The progress line appears as its own running event between the start and the
             // success of installNode.
             f.node->onEnsureNode = [](const NodeInstallProgress& progress) {
                 progress("nvm line");
                 // No source name is given, so the success message uses a fixed fallback label
                 // instead of the source.
                 return SystemNodeInstallOutcome{FakeNodeInstaller::runtime(), false, std::nullopt,
                                                 std::nullopt};
             };
         },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded, "检测到 Node.js v22.3.0，但 npm 不可用，将通过 nvm 重新安装"},
          kInstallNodeRunning,
          {S::installNode, T::running, "nvm line"},
          {S::installNode, T::succeeded, "Node.js 安装完成（来源：本地）"},
          kCheckNpmRunning,
          kCheckNpmOk},
         std::nullopt},
        {"Node.js whose global npm folder the user cannot write is replaced through nvm",
         [](auto& f) { f.node->onCanInstall = [] { return false; }; },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded,
           "检测到 Node.js v24.0.0，但当前用户无法写入其全局 npm 目录，将通过 nvm 安装到用户目录"},
          kInstallNodeRunning,
          {S::installNode, T::succeeded, "Node.js 安装完成（来源：nvm）"},
          kCheckNpmRunning,
          kCheckNpmOk},
         std::nullopt},
        {"install fails without a text",
         [](auto& f) {
             f.node->onProbeNode = [] { return std::nullopt; };
             // A default-constructed outcome carries no runtime and no error text, so the step
             // fails with its generic message.
             f.node->onEnsureNode = [](const NodeInstallProgress&) { return SystemNodeInstallOutcome{}; };
         },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded, "未检测到可用的 Node.js，将自动安装"},
          kInstallNodeRunning,
          {S::installNode, T::failed, "Node.js 安装失败"}},
         InstallError::stepFailed(S::installNode, "Node.js 安装失败")},
        {"npm answers at step 5 but not at step 7",
         [](auto& f) {
             int calls = 0;
             f.node->onProbeNpm = [calls]() mutable {
                 // npm answers the probe at checkNode but not at checkNPM, so the Node.js install
                 // is skipped and checkNPM fails.
                 return ++calls == 1 ? std::optional<std::string>("11.0.0") : std::nullopt;
             };
         },
         {kCheckNodeRunning,
          {S::checkNode, T::succeeded, "检测到 Node.js v24.0.0"},
          {S::installNode, T::skipped, "已存在 Node.js v24.0.0，无需安装"},
          kCheckNpmRunning,
          {S::checkNPM, T::failed, "npm 不可用"}},
         InstallError::stepFailed(S::checkNPM, "npm 不可用")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeEngineCollaborators fakes;
        c.arrange(fakes);
        const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
        const auto events = toolchainEvents(drained);
        // Only the prefix through checkNPM is compared; later events are checked elsewhere.
        ASSERT_GE(events.size(), c.expectedPrefix.size());
        EXPECT_EQ(Events(events.begin(), events.begin() + c.expectedPrefix.size()), c.expectedPrefix);
        EXPECT_EQ(drained.error, c.error);
        // After a failure nothing may follow the failed event.
        if (c.error) {
            EXPECT_EQ(events.size(), c.expectedPrefix.size());
        }
    }
    // npm never answers, even after nvm installs Node.js; the failed detail names the npm path of
    // the installed runtime.
    testing::FakeEngineCollaborators fakes;
    fakes.node->onProbeNpm = [] { return std::nullopt; };
    fakes.node->onEnsureNode = [](const NodeInstallProgress&) {
        return SystemNodeInstallOutcome{FakeNodeInstaller::runtime(), false, "nvm", std::nullopt};
    };
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
    EXPECT_EQ(drained.events.back().redactedDetail,
              "Node.js 已安装，但无法运行 npm（/home/u/.nvm/bin/npm）。");
}

TEST_F(RealInstallerToolchainStepsTest, CodexCliMessagePrecedence) {
    struct Case {
        const char* name;
        bool existed;
        SystemCodexUpdateOutcome update;
        Events expected;
        std::optional<InstallError> error;
    };
    // Precedence traced by the cases: the updater's detail is the message when Codex was already
    // there or the update ran; a fresh install with the check skipped reports it as available,
    // with the verified version if given, else the probed one; a fresh install neither updated nor
    // skipped reports completion; a failed update fails the step with a generic message, not the
    // updater's text.
    const Case cases[] = {
        {"present, not updated: the updater's text",
         true,
         updateOutcome(true, false, false, std::nullopt),
         {kCodexRunning, {S::installCodexCLI, T::succeeded, "更新详情"}},
         std::nullopt},
        {"fresh install, check skipped",
         false,
         updateOutcome(true, false, true, std::nullopt),
         {kCodexRunning,
          kCodexInstalling,
          {S::installCodexCLI, T::succeeded,
           "Codex CLI 可用：codex-cli 0.5.0（命令路径：/home/u/.nvm/bin/codex）"}},
         std::nullopt},
        {"fresh install, check skipped, verified version wins",
         false,
         updateOutcome(true, false, true, "codex-cli 0.6.0"),
         {kCodexRunning,
          kCodexInstalling,
          {S::installCodexCLI, T::succeeded,
           "Codex CLI 可用：codex-cli 0.6.0（命令路径：/home/u/.nvm/bin/codex）"}},
         std::nullopt},
        {"fresh install, neither updated nor skipped",
         false,
         updateOutcome(true, false, false, std::nullopt),
         {kCodexRunning,
          kCodexInstalling,
          {S::installCodexCLI, T::succeeded,
           "Codex CLI 安装完成：codex-cli 0.5.0（命令路径：/home/u/.nvm/bin/codex）"}},
         std::nullopt},
        {"fresh install, then updated",
         false,
         updateOutcome(true, true, false, "codex-cli 0.6.0"),
         {kCodexRunning, kCodexInstalling, {S::installCodexCLI, T::succeeded, "更新详情"}},
         std::nullopt},
        {"update failed",
         true,
         updateOutcome(false, false, false, std::nullopt, "npm 失败"),
         {kCodexRunning, {S::installCodexCLI, T::failed, "Codex CLI 更新失败"}},
         InstallError::stepFailed(S::installCodexCLI, "Codex CLI 更新失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeEngineCollaborators fakes;
        if (!c.existed) {
            // Shared flag: the probe reports no Codex until the install stub sets it, so later
            // probes see the new binary; the shared_ptr keeps it alive in both lambdas.
            auto installed = std::make_shared<bool>(false);
            fakes.codex->onProbe = [installed]() -> std::optional<CodexProbe> {
                if (!*installed) {
                    return std::nullopt;
                }
                return CodexProbe{"/home/u/.nvm/bin/codex", "codex-cli 0.5.0"};
            };
            fakes.codex->onInstall = [installed](const CodexProgress&) {
                *installed = true;
                return SystemCodexInstallOutcome{"/home/u/.nvm/bin/codex", "codex-cli 0.5.0", "npm",
                                                 std::nullopt};
            };
        }
        // Every case goes through the updater, including after a fresh install.
        fakes.updater->onUpdate = [update = c.update](const CodexRecheck&, const CodexProgress&) {
            return update;
        };
        const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
        EXPECT_EQ(drained.seen(S::installCodexCLI), c.expected);
        EXPECT_EQ(drained.error, c.error);
    }
}

TEST_F(RealInstallerToolchainStepsTest, CodexCliFailuresAndCancellation) {
    {
        SCOPED_TRACE("installed but no version");
        testing::FakeEngineCollaborators fakes;
        fakes.codex->onProbe = [] { return std::nullopt; };
        fakes.codex->onInstall = [](const CodexProgress&) {
            // The install reports a path but no version, so the step fails and the detail says
            // codex cannot run after installation.
            return SystemCodexInstallOutcome{"/bin/codex", std::nullopt, "npm", std::nullopt};
        };
        const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
        EXPECT_EQ(drained.error, InstallError::stepFailed(S::installCodexCLI, "Codex CLI 安装失败"));
        EXPECT_EQ(drained.events.back().redactedDetail, "安装后无法运行 codex。");
    }
    {
        SCOPED_TRACE("updater cancelled: a cancelled event, no failed one");
        testing::FakeEngineCollaborators fakes;
        // A CancellationError from the updater ends the step as cancelled, with no failed event.
        fakes.updater->onUpdate = [](const CodexRecheck&, const CodexProgress&) -> SystemCodexUpdateOutcome {
            throw CancellationError();
        };
        const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
        EXPECT_EQ(drained.seen(S::installCodexCLI).back(),
                  SeenEvent(S::installCodexCLI, T::cancelled, "已取消"));
        EXPECT_EQ(drained.error, InstallError::cancelled());
    }
    {
        SCOPED_TRACE("the recheck probes again");
        testing::FakeEngineCollaborators fakes;
        fakes.updater->onUpdate = [](const CodexRecheck& recheck, const CodexProgress& progress) {
            // Progress text is masked before it becomes a running event, and the recheck callback
            // probes Codex again and gets a value.
            progress("update line sk-secret");
            EXPECT_TRUE(recheck().has_value());
            return updateOutcome(true, false, false, std::nullopt);
        };
        const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
        EXPECT_EQ(drained.seen(S::installCodexCLI)[1],
                  SeenEvent(S::installCodexCLI, T::running, "update line sk-[REDACTED]"));
    }
}

TEST_F(RealInstallerToolchainStepsTest, CodexFilesDiagnosticsAndTheEnd) {
    testing::FakeEngineCollaborators fakes;
    // A no-op auth reconcile is reported as auth.json already being current.
    fakes.store->onAuth = [] { return ReconcileAuthResult{true, false, "same_key_noop", "", {}, {}}; };
    fakes.codex->onProbe = [] { return std::optional(CodexProbe{"/bin/codex", "codex-cli 0.5.0"}); };
    auto config = testing::FakeEngineCollaborators::configuration();
    config.templateTOMLPath.reset();
    const auto drained = drain(fakes.makeEngine(clock, config).run(loginInput()));
    const Events expected = {
        {S::writeAuthJSON, T::running, "正在写入 Codex auth.json..."},
        {S::writeAuthJSON, T::succeeded, "auth.json 已是最新"},
        {S::writeConfigTOML, T::running, "正在写入 Codex config.toml..."},
        {S::writeConfigTOML, T::succeeded, "config.toml 写入完成"},
        {S::runDiagnostics, T::running, "正在运行最终诊断..."},
        {S::runDiagnostics, T::succeeded, "诊断通过：Codex CLI 可用（codex-cli 0.5.0）"},
        {S::installCodexDesktop, T::skipped, "Linux 暂不提供 Codex Desktop 安装，已跳过"},
        {S::complete, T::succeeded, "一键安装完成，请打开新的终端窗口后即可使用 codex 命令"},
    };
    const auto all = drained.seen();
    ASSERT_GE(all.size(), expected.size());
    // The last eight events are pinned: the two file writes, diagnostics, the desktop step skipped
    // on Linux, and complete.
    EXPECT_EQ(Events(all.end() - expected.size(), all.end()), expected);
    EXPECT_EQ(drained.error, std::nullopt);
    bool sawConfigWithoutTemplate = false;
    for (const auto& call : fakes.log->calls()) {
        sawConfigWithoutTemplate |=
            call == "reconcileConfig:https://relay.test/v1|/h/.codex/config.toml|<none>";
    }
    EXPECT_TRUE(sawConfigWithoutTemplate);

    testing::FakeEngineCollaborators silent;
    int probes = 0;
    // Codex answers only the first probe, at the install step, so diagnostics find no Codex yet
    // still succeed with a generic message and never ask it about its configuration.
    silent.codex->onProbe = [&probes]() -> std::optional<CodexProbe> {
        return ++probes <= 1 ? std::optional(CodexProbe{"/bin/codex", "v"}) : std::nullopt;
    };
    const auto quiet = drain(silent.makeEngine(clock).run(loginInput()));
    EXPECT_EQ(quiet.seen(S::runDiagnostics).back(),
              SeenEvent(S::runDiagnostics, T::succeeded, "诊断完成：账号、依赖与本地配置均已写入"));
    for (const auto& call : silent.log->calls()) {
        EXPECT_NE(call, "probeCodexConfigurationRefusal") << "no codex, so nobody to ask";
    }
}

TEST_F(RealInstallerToolchainStepsTest, ACodexThatRefusesItsFilesFailsTheDiagnostics) {
    testing::FakeEngineCollaborators fakes;
    // The refusal may quote the key Codex was given; only its masked form may reach the event.
    fakes.codex->onRefusal = [] {
        return std::optional<std::string>(
            "Error loading configuration: `wire_api = \"chat\"` is no longer supported (key "
            "sk-installkey123)");
    };
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));

    // The refusal fails diagnostics, the detail keeps its text with the key masked, and no
    // complete event follows.
    EXPECT_EQ(drained.error, InstallError::stepFailed(S::runDiagnostics, "诊断失败：Codex 无法加载配置文件"));
    EXPECT_EQ(drained.seen(S::runDiagnostics),
              (Events{{S::runDiagnostics, T::running, "正在运行最终诊断..."},
                      {S::runDiagnostics, T::failed, "诊断失败：Codex 无法加载配置文件"}}));
    EXPECT_EQ(
        drained.events.back().redactedDetail,
        "Error loading configuration: `wire_api = \"chat\"` is no longer supported (key sk-[REDACTED])");
    EXPECT_TRUE(drained.seen(S::complete).empty());
}

}  // namespace
}  // namespace kestrune
