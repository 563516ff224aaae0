/*
 * Tests MainWindow through WindowFixture, stage by stage. goTo brings the window to each stage,
 * and geometry is compared in the root view's coordinates. The checks cover header and sidebar
 * layout, title updates, the advanced sheet, window sizes, and runtime configuration resolved by a
 * callback. They also cover closing during a run, scroll limits, card shadows, and the Tab order
 * that ends on the advanced button. Every test that starts a run calls finish before restart or
 * before it returns.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <future>

#include "Design/BrandCard.h"
#include "Design/BrandSidebar.h"
#include "Design/LogConsole.h"
#include "Design/TextStyles.h"
#include "Features/Advanced/AdvancedView.h"
#include "Installers/CodexMutationGate.h"
#include "KestruneAppTests/Support/WindowFixture.h"

namespace kestrune::testing {
namespace {

using Stage = AppState::Stage;

class MainWindowTest : public WindowFixture {
protected:
    // Maps the card's surface corner into root coordinates and keeps its size, so cards from
    // different parents can be compared directly.
    QRect surfaceInRoot(BrandCard* card) const {
        return QRect(card->mapTo(window->root(), card->surfaceRect().topLeft()), card->surfaceRect().size());
    }

    // For install, the run is left open, so the caller must finish it. For result, the run is
    // started and finished.
    void goTo(Stage stage) {
        switch (stage) {
            case Stage::welcome:
                break;
            case Stage::account:
                state->setStage(Stage::account);
                break;
            case Stage::install:
                startRun();
                break;
            case Stage::result:
                startRun();
                finish();
                break;
        }
        settle();
        // A failing ASSERT in this helper only returns from goTo, and the calling test goes on.
        ASSERT_EQ(state->stage(), stage);
    }
};

TEST_F(MainWindowTest, TheHeaderShowsOnEveryStageButTheFirstAndTheSidebarIsAlways210Wide) {
    RootView* root = window->root();
    EXPECT_FALSE(root->header()->isVisible());
    // Without a header the sidebar starts right at the top margin.
    EXPECT_EQ(surfaceInRoot(root->sidebar()).top(), 24);
    EXPECT_EQ(surfaceInRoot(root->sidebar()).width(), RootView::sidebarWidth);

    for (const Stage stage : {Stage::account, Stage::install, Stage::result}) {
        SCOPED_TRACE(static_cast<int>(stage));
        goTo(stage);
        EXPECT_TRUE(root->header()->isVisible());
        EXPECT_EQ(find<BrandLabel>("headerTitle")->text().toStdString(), sampleZandrel().headerTitle);
        EXPECT_EQ(find<BrandLabel>("headerSubtitle")->text().toStdString(), sampleZandrel().subtitle);
        EXPECT_EQ(surfaceInRoot(root->sidebar()).width(), RootView::sidebarWidth);
        // The sidebar must start below the header, not at the 24-pixel top margin used when no
        // header is shown.
        EXPECT_GT(surfaceInRoot(root->sidebar()).top(), 24 + root->header()->height());
        // The stage's card lines up with the sidebar, 20 to its right.
        auto* card = root->stageView()->findChild<BrandCard*>();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(surfaceInRoot(card).top(), surfaceInRoot(root->sidebar()).top());
        // right() is inclusive: a sidebar whose right() is 233 puts the card's left edge at 234 +
        // 20 = 254.
        EXPECT_EQ(surfaceInRoot(card).left(), surfaceInRoot(root->sidebar()).right() + 1 + 20);
        // The install run opened by goTo is ended before restart.
        if (stage == Stage::install) {
            finish();
        }
        state->restart();
        settle();
    }
}

// Titles must follow a replaced configuration. Markup in the title has to stay literal, and the
// new header title must show on the account stage.
TEST_F(MainWindowTest, AReplacedConfigurationRedrawsTheTitles) {
    RuntimeConfig replaced = sampleZandrel();
    replaced.headerTitle = "<b>Other</b> Relay";
    replaced.subtitle = "other.example";
    replaced.windowTitle = "Other Window";
    state->setRuntimeConfig(replaced);
    settle();
    EXPECT_EQ(find<BrandLabel>("welcomeTitle")->text(), "<b>Other</b> Relay");
    EXPECT_EQ(find<BrandLabel>("welcomeSubtitle")->text(), "other.example");
    EXPECT_EQ(find<BrandLabel>("welcomeTitle")->textFormat(), Qt::PlainText);
    EXPECT_EQ(window->windowTitle(), "Other Window");
    state->setStage(Stage::account);
    settle();
    EXPECT_EQ(find<BrandLabel>("headerTitle")->text(), "<b>Other</b> Relay");
}

// Click and Return both have to lead to the account stage without clearing the username or the
// redeem code.
TEST_F(MainWindowTest, StartGoesToTheAccountStageByClickOrReturnAndKeepsTheForm) {
    state->setUsername("u");
    state->setRedeemCode("code");
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Return" : "click");
        ASSERT_EQ(state->stage(), Stage::welcome);
        if (byKey) {
            pressReturn(window.get());
        } else {
            QTest::mouseClick(button("welcomeStartButton"), Qt::LeftButton);
            settle();
        }
        EXPECT_EQ(state->stage(), Stage::account);
        EXPECT_EQ(state->account().username, "u");
        EXPECT_EQ(state->account().redeemCode, "code");
        // Going back returns to welcome, so the next pass's ASSERT holds.
        QTest::mouseClick(button("backButton"), Qt::LeftButton);
        settle();
    }
}

TEST_F(MainWindowTest, TheAdvancedSheetOpensOnEveryStageAndFollowsTheLog) {
    QAction* advanced = window->advancedAction();
    // The tooltip must name the shortcut in the platform's native notation.
    EXPECT_TRUE(advanced->toolTip().contains(advanced->shortcut().toString(QKeySequence::NativeText)));
    for (const Stage stage : {Stage::welcome, Stage::account, Stage::install, Stage::result}) {
        SCOPED_TRACE(static_cast<int>(stage));
        goTo(stage);
        EXPECT_TRUE(advanced->isEnabled());
        QTest::keySequence(window.get(), advanced->shortcut());
        settle();
        ASSERT_TRUE(state->showAdvanced());
        AdvancedSheet* sheet = window->advancedSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_GE(sheet->view()->console()->width(), AdvancedView::consoleMinimumWidth);
        EXPECT_GE(sheet->view()->console()->height(), AdvancedView::consoleMinimumHeight);
        EXPECT_EQ(sheet->view()->console()->rowCount(), static_cast<int>(state->log().size()));
        if (stage == Stage::install) {
            // New events reach the open sheet.
            yield({event(InstallStep::loadRemoteConfig, InstallStatus::running, "正在加载配置")});
            // restart ran at the end of the previous pass, so this run's log holds only the one
            // event.
            EXPECT_EQ(sheet->view()->console()->rowCount(), 1);
            EXPECT_EQ(sheet->view()->console()->rowText(0), "[loadRemoteConfig] running — 正在加载配置");
        }
        // Return in the sheet presses "完成".
        pressReturn(sheet);
        EXPECT_FALSE(state->showAdvanced());
        EXPECT_EQ(window->advancedSheet(), nullptr);
        // Closing the sheet must give activation back to the main window.
        EXPECT_TRUE(window->isActiveWindow());
        advanced->trigger();
        settle();
        EXPECT_TRUE(state->showAdvanced());
        // Rejecting, like the Return path, closes the sheet and clears showAdvanced.
        window->advancedSheet()->reject();
        settle();
        EXPECT_FALSE(state->showAdvanced());
        if (stage == Stage::install) {
            finish();
        }
        state->restart();
        settle();
    }
}

// The window is reopened so its size is the freshly opened one.
TEST_F(MainWindowTest, OpensAt960By660AndCannotBeMadeSmallerThan900By620) {
    window.reset();
    openWindow();
    EXPECT_EQ(window->size(), QSize(960, 660));
    EXPECT_EQ(window->minimumSize(), QSize(900, 620));
    EXPECT_EQ(window->menuBar()->actions().size(), 0);
}

// The resolver blocks until it is released after the run has started. The state gets the resolved
// configuration, but the run's engine keeps the configuration it started with.
TEST_F(MainWindowTest, TheResolvedConfigurationArrivesAfterARunThatKeepsItsOwn) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RuntimeConfig resolved = sampleZandrel();
    resolved.headerTitle = "Resolved";
    window->resolveRuntimeConfig([released, resolved] {
        released.wait();
        return resolved;
    });
    startRun();
    release.set_value();
    // Spins the event loop for up to 10000 ms while the resolver finishes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->runtimeConfig().headerTitle == "Resolved"; }, 10000));
    ASSERT_EQ(engineConfigs.size(), 1u);
    EXPECT_EQ(engineConfigs.front(), testConfig());
    EXPECT_EQ(find<BrandLabel>("headerTitle")->text(), "Resolved");
    finish();
}

// The window is destroyed while the resolver is still blocked, so the late result must not reach
// the state.
TEST_F(MainWindowTest, AConfigurationResolvedAfterTheWindowIsGoneIsDropped) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> returned;
    auto done = returned.get_future();
    window->resolveRuntimeConfig([released, &returned] {
        released.wait();
        RuntimeConfig other = sampleZandrel();
        other.headerTitle = "Late";
        returned.set_value();
        return other;
    });
    window.reset();
    release.set_value();
    // Waits until the resolver has returned and the pool is idle, then processes events. Any
    // queued delivery gets its chance before the check.
    done.wait();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(state->runtimeConfig(), testConfig());
}

// Closing during a run first requests a stop and keeps the window open. After the cancelled
// finish, the window must close within 5 s.
TEST_F(MainWindowTest, ClosingDuringARunStopsItFirstAndClosesWhenItHasEnded) {
    startRun();
    yield({event(InstallStep::installCodexCLI, InstallStatus::running, "正在安装 Codex CLI")});
    window->close();
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWaitingForRunToStop());
    EXPECT_EQ(window->closeWaitLimit(), MainWindow::closeGracePeriod);
    EXPECT_TRUE(engine->sink().stopToken().stop_requested());
    yield({event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")});
    finish(InstallError::cancelled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
    EXPECT_EQ(state->progress().status(InstallStep::installCodexCLI), InstallStatus::cancelled);
}

// Holding a lease on the shared gate while closing picks the longer grace period.
TEST_F(MainWindowTest, ClosingWhileNpmChangesCodexWaitsLongEnoughForNpmToUndoItsChange) {
    startRun();
    yield({event(InstallStep::installCodexCLI, InstallStatus::running,
                 "正在从 npm 官方 registry 更新 Codex CLI...")});
    {
        // The lease is released when this block ends, before settle runs.
        const CodexMutationGateLease npm(CodexMutationGate::shared(), CodexMutationGate::shared()->acquire());
        window->close();
    }
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->closeWaitLimit(), MainWindow::codexChangeCloseGracePeriod);
    yield({event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消")});
    finish(InstallError::cancelled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 5000));
}

// Without a run, close takes effect at once, without any settle.
TEST_F(MainWindowTest, ClosingWithoutARunClosesAtOnce) {
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ScrollingPagesStopAtTheSidebarCardsEdgesAndScrollOnlyWhatTheirContentNeeds) {
    // Where the content ends, in the root's coordinates: the account card's surface, the result's action row.
    const auto cardBottom = [&] {
        // Adds 1 to turn the inclusive bottom into the edge just below it.
        return surfaceInRoot(window->root()->stageView()->findChild<BrandCard*>()).bottom() + 1;
    };
    const auto actionRowBottom = [&] {
        const QWidget* row = find("actionRow");
        return row->mapTo(window->root(), QPoint(0, row->height())).y();
    };
    struct Case {
        const char* name;
        std::function<void()> show;
        const char* scroll;
        std::function<int()> contentBottom;
        bool fits;
    };
    const Case cases[] = {
        {"login fits",
         [&] { state->setStage(Stage::account), state->setAccountMode(AccountInput::Mode::login); },
         "accountScroll", cardBottom, true},
        {"register",
         [&] { state->setStage(Stage::account), state->setAccountMode(AccountInput::Mode::register_); },
         "accountScroll", cardBottom, false},
        {"result", [&] { startRun(), finish(); }, "resultScroll", actionRowBottom, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->restart();
        settle();
        c.show();
        settle();
        auto* scroll = find<QScrollArea>(c.scroll);
        ASSERT_NE(scroll, nullptr);
        const QRect shown(scroll->viewport()->mapTo(window->root(), QPoint(0, 0)),
                          scroll->viewport()->size());
        const QRect sidebar = surfaceInRoot(window->root()->sidebar());
        EXPECT_EQ(shown.top(), sidebar.top());
        EXPECT_EQ(shown.bottom(), sidebar.bottom());
        QScrollBar* bar = scroll->verticalScrollBar();
        // A case fits exactly when the scroll bar has no range.
        EXPECT_EQ(bar->maximum() == 0, c.fits);
        // Scrolled to its end, the content ends at the viewport's bottom: no blank below its last row.
        bar->setValue(bar->maximum());
        settle();
        if (!c.fits) {
            // At the scroll end, the content's lower edge must equal the viewport's lower edge,
            // which is one past the inclusive bottom.
            EXPECT_EQ(c.contentBottom(), shown.bottom() + 1);
        }
    }
}

// The register form runs past the sidebar's bottom, so the card is cut there. Its shadow must
// still match the sidebar's above and below, and below it must differ from the plain window
// background.
TEST_F(MainWindowTest, ACardCutByTheViewportStillCastsItsShadowAboveAndBelow) {
    state->setStage(Stage::account);
    state->setAccountMode(AccountInput::Mode::register_);
    settle();
    RootView* root = window->root();
    auto* card = root->stageView()->findChild<BrandCard*>();
    const QRect sidebar = surfaceInRoot(root->sidebar());
    const QRect surface = surfaceInRoot(card);
    ASSERT_EQ(surface.top(), sidebar.top());
    ASSERT_GT(surface.bottom(), sidebar.bottom());  // cut at the sidebar's bottom edge
    const QImage image = renderOf(*root);
    for (const int dy : {-3, -1}) {
        SCOPED_TRACE(dy);
        EXPECT_EQ(image.pixelColor(surface.center().x(), sidebar.top() + dy),
                  image.pixelColor(sidebar.center().x(), sidebar.top() + dy));
    }
    for (const int dy : {2, 5}) {
        SCOPED_TRACE(dy);
        EXPECT_EQ(image.pixelColor(surface.center().x(), sidebar.bottom() + dy),
                  image.pixelColor(sidebar.center().x(), sidebar.bottom() + dy));
        EXPECT_NE(image.pixelColor(surface.center().x(), sidebar.bottom() + dy), Theme::windowBackground);
    }
}

TEST_F(MainWindowTest, TabReachesAdvancedLastOnEveryStageAndItsFocusShows) {
    QWidget* advanced = window->advancedButton();
    // The focus colour along the button's top edge (the wrench inside is drawn in the same blue).
    const auto focusLook = [&] {
        // Counts focus-coloured pixels in the top two rows within a tolerance of 60.
        return countNear(renderOf(*advanced), QRect(0, 0, advanced->width(), 2), Theme::inputBorderFocus, 60);
    };
    EXPECT_EQ(focusLook(), 0);
    // The window opens with the first screen's own focus, not on "高级".
    EXPECT_EQ(QApplication::focusWidget(), find("welcomeStartButton"));
    for (const Stage stage : {Stage::welcome, Stage::account, Stage::install, Stage::result}) {
        SCOPED_TRACE(static_cast<int>(stage));
        goTo(stage);
        // The Tab order of what a person can reach now, from the screen's first control round the window.
        std::vector<QWidget*> reachable;
        QWidget* screen = window->root()->stageView();
        // Walks once round the focus chain from the stage view. It keeps tab-focusable widgets
        // that are visible, enabled and in this window. Collection starts at the screen's own
        // controls or at the advanced button, and after that every later stop counts.
        for (QWidget* w = screen->nextInFocusChain(); w != screen; w = w->nextInFocusChain()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
                w->window() == window.get() &&
                (screen->isAncestorOf(w) || !reachable.empty() || w == advanced)) {
                reachable.push_back(w);
            }
        }
        ASSERT_GE(reachable.size(), 2u);
        EXPECT_TRUE(screen->isAncestorOf(reachable.front()));
        EXPECT_EQ(reachable.back(), advanced);
        EXPECT_EQ(std::count(reachable.begin(), reachable.end(), advanced), 1);
        // Tab from the screen's last control lands on it, and the next Tab goes back into the screen.
        reachable[reachable.size() - 2]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), advanced);
        EXPECT_GT(focusLook(), 0);
        // Tab from advanced must wrap back into the screen.
        QTest::keyClick(advanced, Qt::Key_Tab);
        EXPECT_TRUE(window->root()->stageView()->isAncestorOf(QApplication::focusWidget()));
        if (stage == Stage::install) {
            finish();
        }
        state->restart();
        settle();
    }
}

// Submitting the API key moves to install. Focus must not pass from the departing account screen
// to the advanced button.
TEST_F(MainWindowTest, AScreenThatGoesAwayWithTheFocusDoesNotHandItToAdvanced) {
    goTo(Stage::account);
    state->setAccountMode(AccountInput::Mode::apikey);
    settle();
    type(find("apiKeyField"), "sk-test");
    pressReturn();
    ASSERT_EQ(state->stage(), Stage::install);
    EXPECT_NE(QApplication::focusWidget(), window->advancedButton());
    finish();
}

}  // namespace
}  // namespace kestrune::testing
