/*
 * Drives FakeInstallerEngine, which walks a step plan and yields events on an InstallEventStream,
 * taking each step's closing status from a scripted outcome map. Each step emits a running event
 * and then a closing one. A "complete" success is appended at the end unless a blocking step
 * failed or the run was stopped. The fixture joins background tasks after each test because runs
 * go on behind the stream.
 */
#include "Engine/FakeInstallerEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "Support/BackgroundTasks.h"
#include "Support/InstallStreamDrain.h"

namespace kestrune {
namespace {

using S = InstallStep;
using T = InstallStatus;
using Seen = testing::SeenEvent;
using testing::drain;

// Builds a login input; with no redeem code, hasRedeemCode is false.
AccountInput input(std::optional<std::string> redeemCode = std::nullopt) {
    AccountInput in;
    in.mode = AccountInput::Mode::login;
    in.redeemCode = std::move(redeemCode);
    return in;
}

class FakeInstallerEngineTest : public ::testing::Test {
protected:
    // Runs outlive the engine and the test body, as the last test shows, so TearDown waits for
    // them to keep them from leaking into the next test.
    void TearDown() override { BackgroundTasks::joinAll(); }
    std::shared_ptr<const WallClock> clock =
        std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point{});
};

// Running messages wrap the step's display name in a fixed prefix and an ellipsis. Success and
// skip messages add a fixed suffix or prefix to it. A missing outcome means success.
TEST_F(FakeInstallerEngineTest, WalksThePlanAsScripted) {
    struct Case {
        const char* name;
        std::vector<InstallStep> plan;
        std::map<InstallStep, FakeStepOutcome> outcomes;
        std::optional<std::string> redeemCode;
        std::vector<Seen> expected;
        std::optional<InstallError> error;
    };
    // A "complete" entry in the plan emits nothing in place, and duplicate steps run each time.
    // installNode is blocking, yet its cancelled outcome lets the run go on; only a failure of a
    // blocking step stops the run, with no complete event.
    const Case cases[] = {
        {"empty plan", {}, {}, std::nullopt, {{S::complete, T::succeeded, "安装完成完成"}}, std::nullopt},
        {"complete in the middle and a step twice",
         {S::checkNode, S::complete, S::checkNode},
         {},
         std::nullopt,
         {{S::checkNode, T::running, "正在检查 Node.js…"},
          {S::checkNode, T::succeeded, "检查 Node.js完成"},
          {S::checkNode, T::running, "正在检查 Node.js…"},
          {S::checkNode, T::succeeded, "检查 Node.js完成"},
          {S::complete, T::succeeded, "安装完成完成"}},
         std::nullopt},
        {"blocking failure without message ends the run",
         {S::writeAuthJSON, S::writeConfigTOML},
         {{S::writeAuthJSON, FakeStepOutcome{T::failed, std::nullopt, std::nullopt, std::nullopt}}},
         std::nullopt,
         {{S::writeAuthJSON, T::running, "正在写入 auth.json…"},
          {S::writeAuthJSON, T::failed, "写入 auth.json失败"}},
         InstallError::stepFailed(S::writeAuthJSON, "写入 auth.json失败")},
        {"non-blocking failure, skipped and cancelled outcomes go on",
         {S::installCodexDesktop, S::checkNPM, S::installNode},
         {{S::installCodexDesktop, FakeStepOutcome::failed("desk")},
          {S::checkNPM, FakeStepOutcome{T::skipped, std::nullopt, std::nullopt, std::nullopt}},
          {S::installNode, FakeStepOutcome{T::cancelled, "c", std::nullopt, std::nullopt}}},
         std::nullopt,
         {{S::installCodexDesktop, T::running, "正在安装 Codex Desktop…"},
          {S::installCodexDesktop, T::failed, "desk"},
          {S::checkNPM, T::running, "正在检查 npm…"},
          {S::checkNPM, T::skipped, "已跳过检查 npm"},
          {S::installNode, T::running, "正在安装 Node.js…"},
          {S::installNode, T::cancelled, "c"},
          {S::complete, T::succeeded, "安装完成完成"}},
         std::nullopt},
        {"redeem code of spaces is skipped without using the script",
         {S::redeemCode},
         {{S::redeemCode, FakeStepOutcome::failed("never")}},
         std::string("   "),
         {{S::redeemCode, T::skipped, "已跳过兑换激活码"}, {S::complete, T::succeeded, "安装完成完成"}},
         std::nullopt},
        {"a real redeem code runs the step",
         {S::redeemCode},
         {},
         std::string("CODE"),
         {{S::redeemCode, T::running, "正在兑换激活码…"},
          {S::redeemCode, T::succeeded, "兑换激活码完成"},
          {S::complete, T::succeeded, "安装完成完成"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fourth argument is nullopt, so there is no pause between steps and each run finishes
        // promptly.
        const FakeInstallerEngine engine(c.plan, c.outcomes, clock, std::nullopt);
        const auto drained = drain(engine.run(input(c.redeemCode)));
        EXPECT_EQ(drained.seen(), c.expected);
        EXPECT_EQ(drained.error, c.error);
    }
}

// The closing event passes the scripted message, detail and progress through unchanged, with no
// redaction of the key-like message. The running event carries no progress.
TEST_F(FakeInstallerEngineTest, ScriptedProgressAndDetailReachTheClosingEventUnchanged) {
    const FakeInstallerEngine engine({S::checkNode},
                                     {{S::checkNode, FakeStepOutcome{T::succeeded, "sk-abc", "d", 0.5}}},
                                     clock, std::nullopt);
    const auto drained = drain(engine.run(input()));
    // Three events: running, scripted success, and the appended complete.
    ASSERT_EQ(drained.events.size(), 3u);
    EXPECT_EQ(drained.events[0].progress, std::nullopt);
    EXPECT_EQ(drained.events[1].message, "sk-abc");
    EXPECT_EQ(drained.events[1].redactedDetail, "d");
    EXPECT_EQ(drained.events[1].progress, 0.5);
}

// Each step pauses 60 s, so stopping during the first pause must wake the run at once. It then
// ends with a single cancelled event for that step, with no complete event and an
// InstallError::cancelled error.
TEST_F(FakeInstallerEngineTest, StopDuringALongPauseEndsTheRunAsCancelled) {
    const FakeInstallerEngine engine({S::checkNode, S::checkNPM}, {}, clock, std::chrono::seconds(60));
    auto stream = engine.run(input());
    ASSERT_EQ(stream.next()->status, T::running);
    const auto started = std::chrono::steady_clock::now();
    stream.requestStop();
    const auto rest = drain(std::move(stream));
    // A two-second bound keeps the test from passing when the run simply waits out the 60 s pause.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(rest.seen(), (std::vector<Seen>{{S::checkNode, T::cancelled, "已取消"}}));
    EXPECT_EQ(rest.error, InstallError::cancelled());
}

// The engine is destroyed before anything is read, and the stream still yields the full run:
// running, success, complete.
TEST_F(FakeInstallerEngineTest, EngineMayGoAwayWhileItsRunGoesOn) {
    std::optional<InstallEventStream> stream;
    {
        const FakeInstallerEngine engine({S::checkNode}, {}, clock, std::chrono::milliseconds(20));
        stream.emplace(engine.run(input()));
    }
    EXPECT_EQ(drain(std::move(*stream)).events.size(), 3u);
}

}  // namespace
}  // namespace kestrune
