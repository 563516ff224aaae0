/*
 * Exercises the run lifecycle of AppState with the fixture's scripted engine and manual UI loop:
 * events are yielded into the engine's sink by hand, ui->drain() delivers them, and ui->advance()
 * moves the fake clock so timers fire. The tests pin the exact order of Change notifications, how
 * cancel, retry and restart stop a run, and the grace period after which a run that ignores its
 * stop is cut off and left lingering, blocking new runs until its thread ends, plus the longer
 * grace while the CodexMutationGate is held. AccountForm::makeInput and the completion fraction
 * are checked as well.
 */
#include "App/AppState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Installers/CodexMutationGate.h"
#include "KestruneAppModelTests/Support/AppStateFixture.h"

namespace kestrune {
namespace {

using testing::AppStateFixture;
using testing::event;
using Change = AppState::Change;
using Stage = AppState::Stage;
using std::chrono::milliseconds;

// makeInput copies every text as typed, spaces kept; only the redeem code turns into nullopt, and
// only when it holds nothing but spaces, tabs or U+3000, so a lone newline is kept.
TEST(AccountFormTests, MakeInputCopiesTextsAndKeepsARedeemCodeOnlyWhenNotBlank) {
    AccountForm form{AccountInput::Mode::login, " u ", " e@x ", " p ", " v ", "", " k "};
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::nullopt},       {" ", std::nullopt}, {" \t", std::nullopt},
        {"\u3000", std::nullopt}, {" A ", " A "},      {"\n", "\n"},
    };
    for (const auto& [code, expected] : cases) {
        SCOPED_TRACE(code);
        form.redeemCode = code;
        const AccountInput input = form.makeInput();
        EXPECT_EQ(input.redeemCode, expected);
        EXPECT_EQ(input.mode, AccountInput::Mode::login);
        EXPECT_EQ(input.username, " u ");
        EXPECT_EQ(input.email, " e@x ");
        EXPECT_EQ(input.password, " p ");
        EXPECT_EQ(input.verificationCode, " v ");
        EXPECT_EQ(input.apiKey, " k ");
    }
}

class AppStateTests : public AppStateFixture {};

// startInstall resets the run state with its changes in a fixed order while the form, verification
// state, advanced toggle and runtime config survive; a second startInstall during a run does
// nothing at all.
TEST_F(AppStateTests, StartInstallResetsTheRunInOrderAndLeavesTheFormAndSettingsAlone) {
    state->setStage(Stage::account);
    state->setAccountMode(AccountInput::Mode::apikey);
    state->setApiKey("sk-typed");
    state->setRedeemCode(" R ");
    state->setShowAdvanced(true);
    state->requestVerificationCode();  // blank address: fails at once
    completeRun({event(InstallStep::complete, InstallStatus::succeeded, "完成")});
    state->uploadDebugReport();
    settle();  // no client: the upload fails
    ASSERT_TRUE(std::holds_alternative<AppState::DebugUploadFailed>(state->debugUpload()));
    const AccountForm form = state->account();
    const auto verification = state->verificationSend();

    changes.clear();
    state->startInstall();
    // isRunning comes first and stage last; this whole sequence is pinned.
    EXPECT_EQ(changes, (std::vector{Change::isRunning, Change::progress, Change::logReset, Change::result,
                                    Change::debugUpload, Change::supportStatus, Change::stage}));
    EXPECT_TRUE(state->isRunning());
    EXPECT_EQ(state->stage(), Stage::install);
    EXPECT_TRUE(state->log().empty());
    EXPECT_EQ(state->progress(), InstallProgressState(std::vector<InstallStep>(installStepAllCases.begin(),
                                                                               installStepAllCases.end())));
    EXPECT_EQ(state->result(), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<AppState::DebugUploadIdle>(state->debugUpload()));
    EXPECT_EQ(state->account(), form);
    EXPECT_EQ(state->verificationSend(), verification);
    EXPECT_TRUE(state->showAdvanced());
    EXPECT_EQ(state->runtimeConfig(), testConfig());
    // Two runs: the one completeRun finished and this one.
    EXPECT_EQ(engine->runs(), 2u);
    EXPECT_EQ(engine->lastInput(), form.makeInput());
    // The engine was made from the config current when the run started.
    EXPECT_EQ(engineConfigs.back(), testConfig());

    // One event is applied first so that a second start, if it went through, would visibly reset
    // log and progress.
    engine->sink().yield(event(InstallStep::loadRemoteConfig, InstallStatus::running, "读取配置"));
    ui->drain();
    const auto log = state->log();
    const auto progress = state->progress();
    changes.clear();
    state->startInstall();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(engineConfigs.size(), 2u);
    EXPECT_EQ(engine->runs(), 2u);
    EXPECT_EQ(state->log(), log);
    EXPECT_EQ(state->progress(), progress);
}

// For each event the progress change fires while the log is still one entry short, then
// logAppended follows; a failing finish still builds the result from progress and moves to the
// result stage.
TEST_F(AppStateTests, EachEventReachesTheProgressBeforeTheLogAndAnErrorEndStillGivesTheResult) {
    std::vector<std::string> seen;
    state->setListener([&](Change change) {
        changes.push_back(change);
        if (change == Change::progress && state->progress().lastEvent) {
            seen.push_back("progress " + state->progress().lastEvent->message + " log " +
                           std::to_string(state->log().size()));
        }
        if (change == Change::logAppended) {
            seen.push_back("log " + std::to_string(state->log().size()));
        }
    });
    state->startInstall();
    const auto& sink = engine->sink();
    sink.yield(event(InstallStep::checkNode, InstallStatus::running, "检查 Node.js"));
    sink.yield(event(InstallStep::checkNode, InstallStatus::failed, "Node.js 不可用", "detail"));
    ui->drain();
    // Each pair reads progress with the old log size, then the append: log 0, 1, then 1, 2.
    EXPECT_EQ(seen, (std::vector<std::string>{"progress 检查 Node.js log 0", "log 1",
                                              "progress Node.js 不可用 log 1", "log 2"}));
    EXPECT_EQ(state->stage(), Stage::install);

    changes.clear();
    sink.finish(InstallError::stepFailed(InstallStep::checkNode, "Node.js 不可用"));
    ui->drain();
    // On finish the result comes first, then isRunning drops, then the stage moves.
    EXPECT_EQ(changes, (std::vector{Change::result, Change::isRunning, Change::stage}));
    EXPECT_EQ(state->result(), state->progress().makeResult());
    EXPECT_EQ(state->result()->failedStep, InstallStep::checkNode);
    EXPECT_FALSE(state->isRunning());
    EXPECT_EQ(state->stage(), Stage::result);
    EXPECT_EQ(state->log().size(), 2u);
}

// Cancel only requests the stop through the token; the stage and running flag stay until the
// engine finishes, and events arriving meanwhile are still applied.
TEST_F(AppStateTests, CancelKeepsTheInstallStageUntilTheEnginesOwnEndArrives) {
    state->startInstall();
    const auto& sink = engine->sink();
    sink.yield(event(InstallStep::installCodexCLI, InstallStatus::running, "下载 12%"));
    ui->drain();

    state->cancelInstall();
    EXPECT_TRUE(sink.stopToken().stop_requested());
    sink.yield(event(InstallStep::installCodexCLI, InstallStatus::running, "下载 13%"));
    ui->drain();
    EXPECT_EQ(state->stage(), Stage::install);
    EXPECT_TRUE(state->isRunning());
    EXPECT_EQ(state->log().size(), 2u);  // events after the request are still applied

    sink.yield(event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"));
    sink.finish(InstallError::cancelled());
    // release lets the fake engine's run end so nothing is left lingering.
    engine->release();
    ui->drain();
    EXPECT_EQ(state->stage(), Stage::result);
    EXPECT_FALSE(state->isRunning());
    EXPECT_EQ(state->progress().status(InstallStep::installCodexCLI), InstallStatus::cancelled);
    EXPECT_EQ(state->result()->message, "已取消");
    EXPECT_FALSE(state->result()->succeeded);

    changes.clear();
    // Past the grace period the timer fires, finds the run already over and emits nothing.
    ui->advance(std::chrono::seconds(11));  // the grace period's timer finds the run over
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(state->lingeringRun());
}

// cancelRequested is set by the first cancel during a run, ignored with no run and on repeats, and
// cleared when the run ends or by a restart.
TEST_F(AppStateTests, CancelRequestedHoldsFromTheClickUntilTheRunHasEnded) {
    state->cancelInstall();  // nothing to cancel
    EXPECT_FALSE(state->cancelRequested());
    EXPECT_TRUE(changes.empty());

    state->startInstall();
    const auto& sink = engine->sink();
    sink.yield(event(InstallStep::installCodexCLI, InstallStatus::running, "npm"));
    ui->drain();
    changes.clear();
    state->cancelInstall();
    EXPECT_EQ(changes, std::vector{Change::cancelRequested});
    EXPECT_TRUE(state->cancelRequested());
    changes.clear();
    state->cancelInstall();  // asked once is enough
    EXPECT_TRUE(changes.empty());

    sink.yield(event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"));
    ui->drain();
    EXPECT_TRUE(state->cancelRequested());  // the engine's event arrived, the run has not ended yet
    changes.clear();
    sink.finish(InstallError::cancelled());
    engine->release();
    ui->drain();
    EXPECT_EQ(changes,
              (std::vector{Change::result, Change::isRunning, Change::cancelRequested, Change::stage}));
    EXPECT_FALSE(state->cancelRequested());

    // A retry or restart during the request ends it too.
    state->retryFromAccount();
    state->startInstall();
    ui->drain();
    state->cancelInstall();
    ASSERT_TRUE(state->cancelRequested());
    state->restart();
    EXPECT_FALSE(state->cancelRequested());
    engine->release();
    ui->drain();
}

// An engine that ignores the stop is cut off when the grace timer fires: events already yielded
// still count, the running step is marked cancelled, the result stage shows, and the run stays
// lingering, blocking new starts, until the engine's thread is released.
TEST_F(AppStateTests, AnEngineThatIgnoresTheStopIsLetGoAfterTenSecondsAndBlocksNewRunsUntilItsThreadEnds) {
    state->startInstall();
    const auto& sink = engine->sink();
    sink.yield(event(InstallStep::checkSystem, InstallStatus::succeeded, "系统检查通过"));
    sink.yield(event(InstallStep::installNode, InstallStatus::running, "下载 Node.js"));
    ui->drain();
    state->cancelInstall();
    state->cancelInstall();  // a second press adds no second timer
    // Two presses leave exactly one pending timer.
    EXPECT_EQ(ui->pendingTimers(), 1u);

    // At 9999 ms the grace period has not run out; the next one-millisecond advance reaches it.
    ui->advance(milliseconds(9999));
    EXPECT_EQ(state->stage(), Stage::install);
    EXPECT_TRUE(state->isRunning());

    sink.yield(event(InstallStep::installNode, InstallStatus::running, "解压 Node.js"));  // not yet drained
    changes.clear();
    ui->advance(milliseconds(1));
    // Four entries: the two drained events, the undrained third, then the cancelled event added
    // for the running step.
    ASSERT_EQ(state->log().size(), 4u);
    EXPECT_EQ(state->log()[2].message, "解压 Node.js");  // what arrived before the cut counts
    EXPECT_EQ(state->log()[3].step, InstallStep::installNode);
    EXPECT_EQ(state->log()[3].status, InstallStatus::cancelled);
    EXPECT_EQ(state->progress().status(InstallStep::installNode), InstallStatus::cancelled);
    EXPECT_EQ(state->progress().status(InstallStep::checkSystem), InstallStatus::succeeded);
    EXPECT_EQ(state->result()->message, "已取消");
    EXPECT_EQ(state->stage(), Stage::result);
    EXPECT_FALSE(state->isRunning());
    EXPECT_TRUE(state->lingeringRun());
    // The cut starts with a progress change and ends with the stage change.
    EXPECT_EQ(changes.front(), Change::progress);
    EXPECT_EQ(changes.back(), Change::stage);

    sink.yield(event(InstallStep::installNode, InstallStatus::succeeded, "Node.js 已安装"));
    ui->drain();
    EXPECT_EQ(state->log().size(), 4u);  // the stream is no longer read

    state->retryFromAccount();
    state->startInstall();
    EXPECT_EQ(engine->runs(), 1u);  // the old run's thread still works
    // The refused start leaves the stage at account.
    EXPECT_EQ(state->stage(), Stage::account);

    changes.clear();
    // Releasing the old thread emits only lingeringRun, after which a start goes through.
    engine->release();
    ui->drain();
    EXPECT_EQ(changes, std::vector{Change::lingeringRun});
    EXPECT_FALSE(state->lingeringRun());
    state->startInstall();
    EXPECT_EQ(engine->runs(), 2u);
    EXPECT_EQ(state->stage(), Stage::install);
}

// When the mutation gate is held at the moment of cancel, the longer codexChangeStopGracePeriod
// applies, so passing stopGracePeriod does not cut the run off; the lease is gone before the clock
// moves, so the choice is made at the press.
TEST_F(AppStateTests, ACancelWhileNpmChangesCodexWaitsOutNpmsUndoBeforeLettingGo) {
    state->startInstall();
    engine->sink().yield(
        event(InstallStep::installCodexCLI, InstallStatus::running, "正在更新 Codex CLI..."));
    ui->drain();
    {
        // What the installer and the updater hold while npm runs.
        const CodexMutationGateLease npm(CodexMutationGate::shared(), CodexMutationGate::shared()->acquire());
        ASSERT_TRUE(AppState::codexChangeUnderway());
        state->cancelInstall();
    }
    ui->advance(AppState::stopGracePeriod + milliseconds(1));
    EXPECT_TRUE(state->isRunning()) << "npm may still be undoing its change";
    EXPECT_TRUE(state->cancelRequested());
    // The total advance becomes codexChangeStopGracePeriod plus 1 ms, just past the longer grace.
    ui->advance(AppState::codexChangeStopGracePeriod - AppState::stopGracePeriod);
    EXPECT_FALSE(state->isRunning());
    EXPECT_EQ(state->progress().status(InstallStep::installCodexCLI), InstallStatus::cancelled);
    engine->release();
    ui->drain();
}

// restart during a run requests the stop and detaches at once: isRunning drops, the run lingers,
// and whatever the engine yields or finishes afterwards is dropped.
TEST_F(AppStateTests, RetryOrRestartDuringARunStopsItAndWaitsForItsThread) {
    state->startInstall();
    const InstallEventSink sink = engine->sink();
    sink.yield(event(InstallStep::checkNode, InstallStatus::running, "检查 Node.js"));
    ui->drain();
    state->restart();
    EXPECT_TRUE(sink.stopToken().stop_requested());
    EXPECT_FALSE(state->isRunning());
    EXPECT_TRUE(state->lingeringRun());
    sink.yield(event(InstallStep::checkNode, InstallStatus::succeeded, "Node.js 可用"));
    sink.finish();
    ui->drain();
    EXPECT_TRUE(state->log().empty());
    EXPECT_EQ(state->stage(), Stage::welcome);
    EXPECT_EQ(state->result(), std::nullopt);
}

// Both operations emit the same changes in the same order and keep the form, verification state
// and advanced toggle; only the target stage differs.
TEST_F(AppStateTests, RetryAndRestartResetTheRunAndDifferOnlyInTheStage) {
    const std::pair<std::function<void(AppState&)>, Stage> cases[] = {
        {[](AppState& s) { s.retryFromAccount(); }, Stage::account},
        {[](AppState& s) { s.restart(); }, Stage::welcome},
    };
    for (const auto& [operation, stage] : cases) {
        // The stage's number labels the row.
        SCOPED_TRACE(static_cast<int>(stage));
        state = makeState();
        state->setStage(Stage::account);
        state->setUsername("user");
        state->setShowAdvanced(true);
        state->requestVerificationCode();
        completeRun({event(InstallStep::checkNode, InstallStatus::failed, "Node.js 不可用")});
        state->uploadDebugReport();
        settle();
        const AccountForm form = state->account();
        const auto verification = state->verificationSend();

        changes.clear();
        operation(*state);
        EXPECT_EQ(changes, (std::vector{Change::progress, Change::logReset, Change::result,
                                        Change::debugUpload, Change::isRunning, Change::stage}));
        EXPECT_EQ(state->stage(), stage);
        EXPECT_TRUE(state->log().empty());
        EXPECT_EQ(state->progress().lastEvent, std::nullopt);
        EXPECT_EQ(state->result(), std::nullopt);
        EXPECT_TRUE(std::holds_alternative<AppState::DebugUploadIdle>(state->debugUpload()));
        EXPECT_FALSE(state->isRunning());
        EXPECT_FALSE(state->lingeringRun());
        EXPECT_EQ(state->account(), form);
        EXPECT_EQ(state->verificationSend(), verification);
        EXPECT_TRUE(state->showAdvanced());
    }
}

// The fraction is finished steps over 14, where succeeded, skipped, failed and cancelled count and
// running does not: four of the five events in the second row count, giving 4/14.
TEST_F(AppStateTests, CompletionFractionCountsEveryFinishedStatus) {
    using S = InstallStatus;
    using E = std::vector<InstallEvent>;
    const std::pair<E, double> cases[] = {
        {{}, 0.0},
        {{event(InstallStep::loadRemoteConfig, S::succeeded, ""),
          event(InstallStep::checkSystem, S::succeeded, ""),
          event(InstallStep::authenticateAccount, S::succeeded, ""),
          event(InstallStep::redeemCode, S::skipped, ""),
          event(InstallStep::getOrCreateAPIKey, S::running, "")},
         4.0 / 14.0},
        {{event(InstallStep::checkNode, S::failed, ""), event(InstallStep::installNode, S::cancelled, "")},
         2.0 / 14.0},
    };
    for (const auto& [events, expected] : cases) {
        SCOPED_TRACE(events.size());
        state = makeState();
        state->startInstall();
        for (const auto& each : events) {
            engine->sink().yield(each);
        }
        ui->drain();
        EXPECT_DOUBLE_EQ(state->completionFraction(), expected);
        // Each row finishes and releases its run before the next row replaces the state.
        engine->sink().finish();
        engine->release();
        ui->drain();
    }
}

// setStage moves only between welcome and account: install is refused from welcome, and welcome is
// refused during a run; the four setter calls here yield exactly two account changes.
TEST_F(AppStateTests, ScreensMoveOnlyBetweenWelcomeAndAccountAndEditTheFormWithOneChangeEach) {
    state->setStage(Stage::install);
    EXPECT_EQ(state->stage(), Stage::welcome);
    state->setStage(Stage::account);
    EXPECT_EQ(state->stage(), Stage::account);

    changes.clear();
    state->setEmail("a@b.c");
    state->setEmail("a@b.c");
    state->setAccountMode(AccountInput::Mode::login);
    state->setShowAdvanced(false);
    EXPECT_EQ(changes, (std::vector{Change::account, Change::account}));
    EXPECT_EQ(state->account().email, "a@b.c");

    state->startInstall();
    state->setStage(Stage::welcome);
    EXPECT_EQ(state->stage(), Stage::install);
}

// Once the model is destroyed its run's stop is requested, and no late engine event, request reply
// or timer reaches the clipboard or the folder opener.
TEST_F(AppStateTests, NothingArrivesOnceTheModelIsGone) {
    state->setEmail("a@b.c");
    state->startInstall();
    const InstallEventSink sink = engine->sink();
    sink.yield(event(InstallStep::loadRemoteConfig, InstallStatus::running, "读取配置"));
    state->requestVerificationCode();
    state->uploadDebugReport();
    state->copySupportReport();
    state->openLogsFolder();
    state->cancelInstall();
    state.reset();

    EXPECT_TRUE(sink.stopToken().stop_requested());
    sink.yield(event(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "完成"));
    sink.finish();
    useTransport();
    transport->answer(200, R"({"success":true})")
        .answer(200, R"({"success":true,"data":{"code":"C","sha256":"D"}})");
    settle();
    ui->advance(std::chrono::seconds(11));
    EXPECT_TRUE(clipboard.empty());
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace kestrune
