/*
 * Exercises InstallProgressView inside WindowFixture, whose helpers are used in a fixed order.
 * startRun opens the install stage, yield delivers events, settle lets the window catch up, and
 * finish ends the run, optionally with an error. Each test that starts a run finishes it before
 * returning. The checks cover the placeholder message and an empty bar, literal rendering of
 * messages, the progress fraction, cancel handling, and the detail log's scroll and collapse state
 * across runs. A separate test builds DiagnosticsView straight from an InstallProgressState.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include "Design/LogConsole.h"
#include "Design/SecondaryButton.h"
#include "Design/StatusChip.h"
#include "Design/TextStyles.h"
#include "Features/Diagnostics/DiagnosticsView.h"
#include "Features/Install/DisclosureGroup.h"
#include "Features/Install/InstallProgressView.h"
#include "Features/Install/ProgressBarView.h"
#include "KestruneAppTests/Support/WindowFixture.h"

namespace kestrune::testing {
namespace {

class InstallProgressViewTest : public WindowFixture {
protected:
    // Looked up by object name on every call instead of being cached, so the test always reaches
    // whichever view currently carries that name.
    InstallProgressView* view() const { return find<InstallProgressView>("installView"); }
};

TEST_F(InstallProgressViewTest, BeforeTheFirstEventThePlaceholderAnEmptyBarACollapsedLogAndCancel) {
    startRun();
    ASSERT_NE(view(), nullptr);
    EXPECT_EQ(view()->messageLabel()->text(), "正在准备安装...");
    EXPECT_EQ(view()->progressBar()->fraction(), 0.0);
    EXPECT_FALSE(view()->detailLog()->isExpanded());
    EXPECT_FALSE(view()->console()->isVisible());
    EXPECT_EQ(view()->console()->rowCount(), 0);
    EXPECT_TRUE(view()->cancelButton()->isVisible());
    finish();
}

TEST_F(InstallProgressViewTest, EventsMoveTheMessageTheBarAndTheLogLiterally) {
    startRun();
    // The log is expanded first so the console is visible while the events arrive.
    view()->detailLog()->header()->click();
    EXPECT_TRUE(view()->console()->isVisible());
    EXPECT_LE(view()->console()->maximumHeight(), InstallProgressView::consoleMaximumHeight);
    // Only finished steps move the bar: one succeeded and one skipped give 2 of 14, and the
    // running step adds nothing.
    yield({
        event(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "ok"),
        event(InstallStep::checkSystem, InstallStatus::skipped, "skip"),
        event(InstallStep::authenticateAccount, InstallStatus::running, "<b>x</b> *y* `z`", "detail"),
    });
    EXPECT_EQ(view()->messageLabel()->text(), "<b>x</b> *y* `z`");
    // Plain-text format keeps the message's markup literal in the label.
    EXPECT_EQ(view()->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_DOUBLE_EQ(view()->progressBar()->fraction(), 2.0 / 14.0);
    ASSERT_EQ(view()->console()->rowCount(), 3);
    EXPECT_EQ(view()->console()->rowText(2), "<b>x</b> *y* `z`");
    finish();
}

TEST_F(InstallProgressViewTest, CancelShowsOnlyWhileRunningAndAsksTheModelToStop) {
    startRun();
    yield({event(InstallStep::installCodexCLI, InstallStatus::running, "npm")});
    QTest::mouseClick(view()->cancelButton(), Qt::LeftButton);
    settle();
    // The click requests a stop through the engine sink's stop token. Winding down is left to the
    // engine.
    EXPECT_TRUE(engine->sink().stopToken().stop_requested());
    // The stage holds until the engine has wound down.
    EXPECT_EQ(state->stage(), AppState::Stage::install);
    EXPECT_TRUE(view()->cancelButton()->isVisible());
    // Esc is no shortcut for it.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(state->stage(), AppState::Stage::install);
    // The stage changes only after the engine reports the cancellation and the run ends with the
    // cancelled error.
    yield({event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")});
    finish(InstallError::cancelled());
    EXPECT_EQ(state->stage(), AppState::Stage::result);
}

// One hundred events arrive while the log is collapsed. Expanding it afterwards must show the top,
// not the end.
TEST_F(InstallProgressViewTest, ADetailLogExpandedAfterAHundredEventsStartsAtItsFirstRow) {
    startRun();
    std::vector<InstallEvent> events;
    for (int i = 0; i < 100; ++i) {
        events.push_back(
            event(InstallStep::installCodexCLI, InstallStatus::running, "npm " + std::to_string(i)));
    }
    yield(events);
    view()->detailLog()->header()->click();
    settle();
    QScrollBar* bar = view()->console()->textView()->verticalScrollBar();
    // The console has to be scrollable, or a value of 0 would prove nothing.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    finish();
}

TEST_F(InstallProgressViewTest, CancelIsAcknowledgedAtOnceUntilTheEngineReportsTheStop) {
    startRun();
    yield({event(InstallStep::installCodexCLI, InstallStatus::running, "正在安装 Codex CLI")});
    QTest::mouseClick(view()->cancelButton(), Qt::LeftButton);
    // Before the engine has said anything about it.
    EXPECT_EQ(view()->messageLabel()->text(), "正在取消...");
    // The button stays visible but disabled until the run ends, so it cannot be pressed twice.
    EXPECT_FALSE(view()->cancelButton()->isEnabled());
    EXPECT_TRUE(view()->cancelButton()->isVisible());
    // Events that are still running must not overwrite the cancelling message.
    yield({event(InstallStep::installCodexCLI, InstallStatus::running, "npm 仍在退出")});
    EXPECT_EQ(view()->messageLabel()->text(), "正在取消...");
    yield({event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")});
    // Only the cancelled event replaces the message.
    EXPECT_EQ(view()->messageLabel()->text(), "已取消");
    EXPECT_FALSE(view()->cancelButton()->isEnabled());
    finish(InstallError::cancelled());
    EXPECT_EQ(state->stage(), AppState::Stage::result);

    // The next run's button is usable again.
    state->retryFromAccount();
    // The second run has to start from a re-enabled button and the preparing placeholder.
    state->startInstall();
    settle();
    EXPECT_TRUE(view()->cancelButton()->isEnabled());
    EXPECT_EQ(view()->messageLabel()->text(), "正在准备安装...");
    finish();
}

// The expanded state of one run must not carry over to the next install screen.
TEST_F(InstallProgressViewTest, EveryNewInstallScreenStartsCollapsed) {
    startRun();
    view()->detailLog()->setExpanded(true);
    finish();
    state->retryFromAccount();
    state->startInstall();
    settle();
    EXPECT_FALSE(view()->detailLog()->isExpanded());
    finish();
}

// Every step gets a row except complete, which gets no chip. Only checkNode takes the failed
// status applied to it; the others stay pending.
TEST(DiagnosticsViewTest, ListsEveryStepButCompleteWithItsChip) {
    InstallProgressState progress(
        std::vector<InstallStep>(installStepAllCases.begin(), installStepAllCases.end()));
    progress.apply(event(InstallStep::checkNode, InstallStatus::failed, "x"));
    DiagnosticsView view(progress);
    EXPECT_EQ(view.rowCount(), 13);
    EXPECT_EQ(view.chip(InstallStep::complete), nullptr);
    ASSERT_NE(view.chip(InstallStep::installCodexDesktop), nullptr);
    EXPECT_EQ(view.chip(InstallStep::checkNode)->status(), InstallStatus::failed);
    EXPECT_EQ(view.chip(InstallStep::checkNPM)->status(), InstallStatus::pending);

    // An empty step list yields no rows.
    DiagnosticsView empty(InstallProgressState({}));
    EXPECT_EQ(empty.rowCount(), 0);
}

}  // namespace
}  // namespace kestrune::testing
