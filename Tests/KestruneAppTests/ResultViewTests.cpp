/*
 * Tests the result pane the main window shows once an install run ends: the title, icon and
 * message, the failed-step details, the restart and retry buttons, the debug upload line, the
 * support buttons and the scrolling. Each test uses WindowFixture's scripted run. endRun starts a
 * run, feeds events to the engine's sink, finishes it with an optional error and expects the
 * result stage. Model changes reach the widgets only after settle(), so every check comes after
 * one. Widgets are found by object name, so these names must match the ones the view sets.
 */
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/StatusIconView.h"
#include "Design/Symbols.h"
#include "Design/TextStyles.h"
#include "Features/Result/ResultView.h"
#include "KestruneAppTests/Support/WindowFixture.h"
#include "Support/UserAgent.h"

namespace kestrune::testing {
namespace {

// Adds two helpers to WindowFixture: one that ends a scripted run, and one that picks the visible
// one of several buttons with the same name.
class ResultViewTest : public WindowFixture {
protected:
    // The order matters. The run must be started before events can be yielded to its sink, and
    // finishing releases the engine. A failing ASSERT here only leaves this helper; the failure is
    // recorded and the calling test goes on.
    void endRun(const std::vector<InstallEvent>& events, std::optional<InstallError> error = std::nullopt) {
        startRun();
        yield(events);
        finish(error);
        ASSERT_EQ(state->stage(), AppState::Stage::result);
    }

    // The shown button of that name (the restart button exists in both styles).
    QAbstractButton* shownButton(const char* name) const {
        // findChildren returns every descendant with that object name. The hidden style of the
        // restart button is still a child, so visibility decides which one is returned.
        for (auto* candidate : window->findChildren<QAbstractButton*>(name)) {
            if (candidate->isVisible()) {
                return candidate;
            }
        }
        // Returned when no button with that name is shown; callers assert against it before use.
        return nullptr;
    }
};

// Runs four endings through one window. Each case restarts the state at its end so the next run
// begins with no result.
TEST_F(ResultViewTest, TheOutcomeFollowsTheResult) {
    // failedStep is the expected text of the failed-step label. Its presence alone decides whether
    // the step, the installer version and retry are shown, and whether restart takes the secondary
    // style.
    struct Case {
        const char* name;
        std::vector<InstallEvent> events;
        std::optional<InstallError> error;
        bool success;
        const char* title;
        std::optional<const char*> failedStep;
    };
    // The case with no events and no error still expects the failure title and icon, so success is
    // not the mere absence of an error. The cancelled case carries an error but no failed step, so
    // it shows neither retry nor the step line.
    const Case cases[] = {
        {"succeeded",
         {event(InstallStep::complete, InstallStatus::succeeded, "一键安装完成")},
         std::nullopt,
         true,
         "安装完成",
         std::nullopt},
        {"failed with a step",
         {event(InstallStep::authenticateAccount, InstallStatus::failed, "登录失败")},
         InstallError::stepFailed(InstallStep::authenticateAccount, "登录失败"),
         false,
         "安装未完成",
         "失败步骤：登录账户"},
        {"failed without a step", {}, std::nullopt, false, "安装未完成", std::nullopt},
        {"cancelled",
         {event(InstallStep::installCodexCLI, InstallStatus::running, "npm"),
          event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")},
         InstallError::cancelled(),
         false,
         "安装未完成",
         std::nullopt},
    };
    for (const auto& c : cases) {
        // Tags any failure in this iteration with the case name.
        SCOPED_TRACE(c.name);
        endRun(c.events, c.error);
        EXPECT_EQ(find<BrandLabel>("outcomeTitle")->text(), QString::fromUtf8(c.title));
        const SymbolLook look = find<SymbolView>("outcomeIcon")->look();
        EXPECT_EQ(look.symbol, c.success ? Symbol::checkmarkSealFill : Symbol::exclamationmarkTriangleFill);
        EXPECT_EQ(look.color, c.success ? Theme::success : Theme::danger);
        EXPECT_EQ(look.rendering, SymbolRendering::hierarchical);
        // The expected message is read back from the model's result, so the view must show it
        // unchanged.
        EXPECT_EQ(find<BrandLabel>("outcomeMessage")->text().toStdString(), state->result()->message);
        // The step line, the installer version and retry all appear or hide together, keyed on the
        // same condition.
        EXPECT_EQ(find("failedStep")->isVisible(), c.failedStep.has_value());
        EXPECT_EQ(find("installerVersion")->isVisible(), c.failedStep.has_value());
        EXPECT_EQ(find("retryButton")->isVisible(), c.failedStep.has_value());
        if (c.failedStep) {
            EXPECT_EQ(find<BrandLabel>("failedStep")->text(), QString::fromUtf8(*c.failedStep));
            EXPECT_EQ(find<BrandLabel>("installerVersion")->text().toStdString(),
                      "安装器版本：" + UserAgent::displayVersion());
        }
        // The visible restart button must be a PrimaryButton exactly when there is no failed step.
        QAbstractButton* restart = shownButton("restartButton");
        ASSERT_NE(restart, nullptr);
        EXPECT_EQ(qobject_cast<PrimaryButton*>(restart) != nullptr, !c.failedStep.has_value());
        // Clears the result before the next case; the settle lets the window follow before the
        // next endRun.
        state->restart();
        settle();
    }
}

// A ResultView built while the model has no result must fall back to the failure look and show an
// empty message, not crash.
TEST_F(ResultViewTest, WithoutAResultItShowsTheFailureLookWithAnEmptyMessage) {
    ASSERT_FALSE(state->result().has_value());
    // Built apart from the window from the shared state signals, so it reads the state as it is
    // now, with no result.
    ResultView view(window->stateSignals());
    EXPECT_EQ(view.findChild<BrandLabel*>("outcomeTitle")->text(), "安装未完成");
    EXPECT_EQ(view.findChild<SymbolView*>("outcomeIcon")->look().symbol, Symbol::exclamationmarkTriangleFill);
    EXPECT_EQ(view.findChild<BrandLabel*>("outcomeMessage")->text(), "");
    // isHidden rather than isVisible, because this view is never shown and isVisible would be
    // false for all its children.
    EXPECT_TRUE(view.findChild<QWidget*>("failedStep")->isHidden());
    EXPECT_TRUE(view.findChild<QWidget*>("retryButton")->isHidden());
    // Even without a result, the view's default button is the primary style.
    EXPECT_NE(qobject_cast<PrimaryButton*>(view.defaultButton()), nullptr);
}

// A step whose last event is cancelled must not keep the spinner it had while running. Every
// StatusIconView in the window is checked, not only the one for that step.
TEST_F(ResultViewTest, ACancelledStepShowsTheCancelledIconNeverASpinner) {
    endRun({event(InstallStep::installCodexCLI, InstallStatus::running, "npm"),
            event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")},
           InstallError::cancelled());
    for (auto* icon : window->findChildren<StatusIconView*>()) {
        EXPECT_FALSE(icon->isSpinning());
    }
}

TEST_F(ResultViewTest, UploadTextsAndTheButtonFollowTheUploadState) {
    using Upload = AppState::DebugUploadState;
    // debugUploadStatus maps each upload state to an optional line and an error flag. Only
    // Uploaded and UploadFailed yield a line; Idle and Uploading yield none.
    EXPECT_EQ(debugUploadStatus(Upload{AppState::DebugUploaded{"C", "D"}}),
              (UploadStatusLine{"已上传。请向客服提供：Code C / SHA256 D", false}));
    EXPECT_EQ(debugUploadStatus(Upload{AppState::DebugUploadFailed{"M"}}),
              (UploadStatusLine{"上传失败：M。本地诊断报告仍可复制。", true}));
    EXPECT_EQ(debugUploadStatus(Upload{AppState::DebugUploadIdle{}}), std::nullopt);
    EXPECT_EQ(debugUploadStatus(Upload{AppState::DebugUploading{}}), std::nullopt);

    // An empty run is enough to reach the result stage, where the upload button lives.
    endRun({});
    auto* upload = button("uploadButton");
    auto* status = find<BrandLabel>("uploadStatus");
    EXPECT_EQ(upload->text(), "上传调试信息");
    EXPECT_FALSE(status->isVisible());
    // The widget tests have no service, so an upload fails; the button is usable again after it.
    QTest::mouseClick(upload, Qt::LeftButton);
    settle();
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "上传失败：no client in this test。本地诊断报告仍可复制。");
    EXPECT_EQ(status->textColor(), Theme::danger);
    EXPECT_TRUE(status->textInteractionFlags() & Qt::TextSelectableByMouse);
    // While uploading: "上传中...", disabled, and no status line, not even the earlier one.
    QTest::mouseClick(upload, Qt::LeftButton);
    // Drains only the UI queue until it is empty, unlike settle(), so the upload is still in
    // flight when the button is checked.
    while (ui->drain() > 0) {
    }
    QApplication::processEvents();
    EXPECT_EQ(upload->text(), "上传中...");
    EXPECT_FALSE(upload->isEnabled());
    EXPECT_FALSE(status->isVisible());
    // Letting the model's work run ends the upload, which fails again and re-enables the button.
    settle();
    EXPECT_TRUE(upload->isEnabled());
}

// Return restarts from both the success and the failure style. It resets the stage to welcome and
// clears the result, so the loop's second endRun starts fresh.
TEST_F(ResultViewTest, ReturnRestartsInBothStyles) {
    for (const bool failed : {false, true}) {
        SCOPED_TRACE(failed);
        if (failed) {
            endRun({event(InstallStep::checkNode, InstallStatus::failed, "x")},
                   InstallError::stepFailed(InstallStep::checkNode, "x"));
        } else {
            endRun({event(InstallStep::complete, InstallStatus::succeeded, "ok")});
        }
        // The window is the target, so the key does not go to whichever child happens to have
        // focus.
        pressReturn(window.get());
        EXPECT_EQ(state->stage(), AppState::Stage::welcome);
        EXPECT_FALSE(state->result().has_value());
    }
}

// Retry after a failed account step goes back to the account stage. The username set before the
// run is still in the form.
TEST_F(ResultViewTest, RetryGoesBackToTheAccountWithTheFormKept) {
    // Set before startRun; startRun switches to API-key mode but leaves the username as it is.
    state->setUsername("kept");
    endRun({event(InstallStep::authenticateAccount, InstallStatus::failed, "x")},
           InstallError::stepFailed(InstallStep::authenticateAccount, "x"));
    QTest::mouseClick(button("retryButton"), Qt::LeftButton);
    settle();
    EXPECT_EQ(state->stage(), AppState::Stage::account);
    EXPECT_EQ(state->account().username, "kept");
}

// Eighty lines of message must overflow the scroll area, and the action row must sit after the
// message inside the scrolled page.
TEST_F(ResultViewTest, ALongMessageScrollsAndTheActionRowEndsTheContent) {
    std::string message;
    for (int line = 0; line < 80; ++line) {
        message += "第 " + std::to_string(line) + " 行\n";
    }
    // A complete step with failed status and no error, so the long text arrives as the result
    // message.
    endRun({event(InstallStep::complete, InstallStatus::failed, message)});
    auto* scroll = find<QScrollArea>("resultScroll");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    QWidget* page = scroll->widget();
    const QWidget* actions = find("actionRow");
    // The row follows the message, far below the visible part, not pinned to the pane's bottom.
    EXPECT_GT(actions->mapTo(page, QPoint(0, 0)).y(), scroll->viewport()->height());
    // The row's top is also below the message's bottom edge, both mapped into the page's
    // coordinates.
    EXPECT_GT(actions->mapTo(page, QPoint(0, 0)).y(),
              find("outcomeMessage")->mapTo(page, QPoint(0, find("outcomeMessage")->height())).y());
}

// Copy report puts one text holding the progress_tail key on the fixture's clipboard record and
// shows a success status line. Open logs records one request for the state's logs directory.
TEST_F(ResultViewTest, TheSupportButtonsCopyTheReportAndOpenTheLogsFolder) {
    endRun({event(InstallStep::complete, InstallStatus::succeeded, "ok")});
    QTest::mouseClick(button("copyReportButton"), Qt::LeftButton);
    settle();
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_NE(clipboard.front().find("\"progress_tail\""), std::string::npos);
    auto* status = find<BrandLabel>("supportStatus");
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), "支持报告已复制");
    EXPECT_EQ(status->textColor(), Theme::success);

    QTest::mouseClick(button("openLogsButton"), Qt::LeftButton);
    settle();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), state->logsDirectory());
}

// At the minimum window size the result page overflows. Each status line that appears must then be
// scrolled fully into the viewport.
TEST_F(ResultViewTest, TheStatusLinesThatChangeAreScrolledIntoViewWhole) {
    window->resize(MainWindow::minimumWindowSize);
    settle();
    endRun({event(InstallStep::complete, InstallStatus::succeeded, "ok")});
    auto* scroll = find<QScrollArea>("resultScroll");
    // A precondition: without overflow, the in-view checks below would pass trivially.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
    // True only when the line is shown and its whole rectangle, mapped into viewport coordinates,
    // lies inside the viewport.
    const auto wholeInView = [&](const char* name) {
        const QWidget* line = find(name);
        const QRect at(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
        return line->isVisible() && scroll->viewport()->rect().contains(at);
    };
    // Before any upload the status line is hidden, so it cannot count as in view.
    EXPECT_FALSE(wholeInView("uploadStatus"));

    QTest::mouseClick(button("uploadButton"), Qt::LeftButton);  // no service here: the upload fails
    settle();
    EXPECT_TRUE(wholeInView("uploadStatus"));

    // Scrolls back to the top first, so the support status is in view only because the click
    // scrolled to it.
    scroll->verticalScrollBar()->setValue(0);
    QTest::mouseClick(button("copyReportButton"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(wholeInView("supportStatus"));
}

}  // namespace
}  // namespace kestrune::testing
