/*
 * Covers how LogConsole formats and draws install events in its two styles. The progress style
 * shows only the message, coloured by status and not selectable. The advanced style writes "[step]
 * status — message (detail)" in body colour and allows selection by mouse only. Other tests check
 * that appending keeps the scroll position, that a console shown late starts at its first row,
 * that clear resets it, and that markup stays literal. event and numbered build the input locally,
 * so each test controls exactly what the console receives.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>

#include <vector>

#include "Design/LogConsole.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// The optional detail goes into redactedDetail. That is the field the advanced line puts in
// parentheses.
InstallEvent event(InstallStep step, InstallStatus status, std::string message,
                   std::optional<std::string> detail = std::nullopt) {
    InstallEvent result;
    result.step = step;
    result.status = status;
    result.message = std::move(message);
    result.redactedDetail = std::move(detail);
    return result;
}

std::vector<InstallEvent> numbered(int count) {
    std::vector<InstallEvent> events;
    for (int i = 0; i < count; ++i) {
        events.push_back(
            event(InstallStep::installCodexCLI, InstallStatus::running, "line " + std::to_string(i)));
    }
    return events;
}

}  // namespace

// Whether the parentheses appear depends on whether a detail is present, not on whether it is
// empty: an empty detail still gives "()".
TEST(LogConsoleTests, TheAdvancedLineNamesStepStatusMessageAndAnyDetail) {
    struct Case {
        std::optional<std::string> detail;
        const char* expected;
    };
    const Case cases[] = {
        {"x", "[checkNode] failed — 找不到 node (x)"},
        {std::nullopt, "[checkNode] failed — 找不到 node"},
        {"", "[checkNode] failed — 找不到 node ()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto line =
            LogConsole::line(event(InstallStep::checkNode, InstallStatus::failed, "找不到 node", c.detail));
        EXPECT_EQ(line.toStdString(), c.expected);
    }
}

// Two equal events must stay two rows. A newline inside a message becomes QChar::LineSeparator, so
// one event stays one block.
TEST(LogConsoleTests, RowsFollowTheListByPositionInEitherStyle) {
    const std::vector<InstallEvent> events = {
        event(InstallStep::checkNode, InstallStatus::succeeded, "ok", "d"),
        event(InstallStep::checkNode, InstallStatus::succeeded, "ok", "d"),
        event(InstallStep::installNode, InstallStatus::failed, "两行\n消息"),
    };
    LogConsole progress(LogConsole::Style::progress);
    LogConsole advanced(LogConsole::Style::advanced);
    progress.setEvents(events);
    advanced.setEvents(events);
    ASSERT_EQ(progress.rowCount(), 3);
    ASSERT_EQ(advanced.rowCount(), 3);
    EXPECT_EQ(progress.textView()->document()->blockCount(), 3);
    EXPECT_EQ(progress.rowText(0), QStringLiteral("ok"));
    EXPECT_EQ(progress.rowText(1), QStringLiteral("ok"));
    EXPECT_EQ(progress.rowText(2),
              QStringLiteral("两行") + QChar(QChar::LineSeparator) + QStringLiteral("消息"));
    EXPECT_EQ(advanced.rowText(1), QStringLiteral("[checkNode] succeeded — ok (d)"));
    // Progress rows allow no interaction at all, advanced rows allow mouse selection, and each
    // style uses its own fixed-pitch font size.
    EXPECT_TRUE(progress.textView()->textInteractionFlags() == Qt::NoTextInteraction);
    EXPECT_TRUE(advanced.textView()->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(progress.textView()->document()->defaultFont().pixelSize(), Theme::TextSize::callout);
    EXPECT_EQ(advanced.textView()->document()->defaultFont().pixelSize(), Theme::TextSize::caption);
    EXPECT_TRUE(progress.textView()->document()->defaultFont().fixedPitch());
}

// One event per status, in installStatusAllCases order. The expected array is indexed by that same
// position.
TEST(LogConsoleTests, ProgressRowsAreColouredByStatus) {
    LogConsole console(LogConsole::Style::progress);
    std::vector<InstallEvent> events;
    for (const InstallStatus status : installStatusAllCases) {
        events.push_back(event(InstallStep::checkNode, status, "████"));
    }
    console.setEvents(events);
    const QColor expected[] = {Theme::textBody, Theme::textBody,  Theme::textBody,
                               Theme::danger,   Theme::textFaint, Theme::systemOrange};
    console.resize(300, 200);
    const QImage image = renderOf(console);
    for (int row = 0; row < console.rowCount(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(LogConsole::rowColor(LogConsole::Style::progress, installStatusAllCases[row]),
                  expected[row]);
        EXPECT_EQ(LogConsole::rowColor(LogConsole::Style::advanced, installStatusAllCases[row]),
                  Theme::textBody);
        // The colour is checked twice: on the first fragment of each block, and as painted pixels
        // within a tolerance of 3.
        const auto fragment = console.textView()->document()->findBlockByNumber(row).begin().fragment();
        EXPECT_EQ(fragment.charFormat().foreground().color(), expected[row]);
        EXPECT_GT(countNear(image, console.rect(), expected[row], 3), 0);
    }
}

// Append is tried from the top, the middle and the very bottom. The bottom case shows that the
// console does not follow new rows to the end.
TEST(LogConsoleTests, AppendingNeverMovesTheScrollPosition) {
    for (const char* where : {"top", "middle", "bottom"}) {
        SCOPED_TRACE(where);
        LogConsole console(LogConsole::Style::advanced);
        console.resize(320, 160);
        // The console is shown so it lays out and gets a real scroll range.
        console.show();
        console.setEvents(numbered(200));
        QApplication::processEvents();
        QScrollBar* bar = console.textView()->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        const int position = std::string(where) == "top"      ? 0
                             : std::string(where) == "middle" ? bar->maximum() / 2
                                                              : bar->maximum();
        bar->setValue(position);
        const int maximum = bar->maximum();
        console.appendEvents(numbered(50));
        QApplication::processEvents();
        EXPECT_EQ(bar->value(), position);
        // A larger maximum proves that rows were added below the kept position.
        EXPECT_GT(bar->maximum(), maximum);
        EXPECT_EQ(console.rowCount(), 250);
    }
}

// The console stays hidden inside a visible window while 40 + 6 × 10 = 100 rows arrive. When
// shown, it must start at the top in both styles.
TEST(LogConsoleTests, AConsoleShownAfterItsEventsArrivedStartsAtItsFirstRow) {
    for (const auto style : {LogConsole::Style::progress, LogConsole::Style::advanced}) {
        SCOPED_TRACE(static_cast<int>(style));
        QWidget window;
        auto* console = new LogConsole(style, &window);
        console->setGeometry(0, 0, 320, 160);
        console->hide();
        window.resize(320, 160);
        window.show();
        console->setEvents(numbered(40));
        for (int i = 0; i < 6; ++i) {
            console->appendEvents(numbered(10));
        }
        QApplication::processEvents();
        console->show();
        QApplication::processEvents();
        QTextEdit* view = console->textView();
        ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
        EXPECT_EQ(view->verticalScrollBar()->value(), 0);
        // The first row sits whole below the top margin.
        EXPECT_EQ(view->cursorForPosition(QPoint(4, 1)).blockNumber(), 0);
        // Probes at y 1 and y Space::md + 1 must both land in block 0, so the first row is not
        // partly scrolled off.
        EXPECT_EQ(view->cursorForPosition(QPoint(4, Theme::Space::md + 1)).blockNumber(), 0);
    }
}

TEST(LogConsoleTests, OnlyTheAdvancedStyleSelectsAndOnlyByMouseWithoutACaret) {
    for (const auto style : {LogConsole::Style::progress, LogConsole::Style::advanced}) {
        SCOPED_TRACE(static_cast<int>(style));
        LogConsole console(style);
        console.resize(320, 160);
        console.setEvents(numbered(5));
        ASSERT_TRUE(showActive(console));
        QTextEdit* view = console.textView();
        EXPECT_EQ(view->textInteractionFlags(), style == LogConsole::Style::advanced
                                                    ? Qt::TextInteractionFlags(Qt::TextSelectableByMouse)
                                                    : Qt::TextInteractionFlags(Qt::NoTextInteraction));
        // The image before focus and the image after focus must match exactly, which rules out a
        // drawn caret or a focus frame.
        const QImage unfocused = renderOf(console);
        view->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(view->hasFocus());
        EXPECT_EQ(renderOf(console), unfocused) << "a caret or a focus look was drawn";
        // Shift+Down must select nothing in either style, because keyboard selection is off.
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_FALSE(view->textCursor().hasSelection());

        QWidget* viewport = view->viewport();
        // The drag runs from just inside the top-left margin to a point lower and to the right, so
        // it crosses text.
        const int y = Theme::Space::md + 4;
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(Theme::Space::md + 1, y));
        QTest::mouseMove(viewport, QPoint(200, y + 30));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(200, y + 30));
        EXPECT_EQ(view->textCursor().hasSelection(), style == LogConsole::Style::advanced);
    }
}

// After clear, an append must begin again at row 0 and leave exactly one block, with no empty
// block left over.
TEST(LogConsoleTests, AResetClearsTheConsole) {
    LogConsole console(LogConsole::Style::progress);
    console.setEvents(numbered(3));
    console.clear();
    EXPECT_EQ(console.rowCount(), 0);
    EXPECT_TRUE(console.textView()->document()->toPlainText().isEmpty());
    console.appendEvents(numbered(1));
    EXPECT_EQ(console.rowCount(), 1);
    EXPECT_EQ(console.rowText(0), QStringLiteral("line 0"));
    EXPECT_EQ(console.textView()->document()->blockCount(), 1);
}

// Markup placed in both the message and the detail must show as text. The first fragment must be
// neither an image nor bold, and the document's plain text must equal the row.
TEST(LogConsoleTests, MarkupInAMessageStaysLiteral) {
    const std::string markup = "<img src=file:///etc/passwd> <b>bold</b> **x** `y` &amp;";
    for (const auto style : {LogConsole::Style::progress, LogConsole::Style::advanced}) {
        LogConsole console(style);
        console.setEvents(
            std::vector<InstallEvent>{event(InstallStep::checkNode, InstallStatus::failed, markup, markup)});
        const QString shown = console.rowText(0);
        EXPECT_TRUE(shown.contains(QString::fromStdString(markup)));
        const auto fragment = console.textView()->document()->begin().begin().fragment();
        EXPECT_FALSE(fragment.charFormat().isImageFormat());
        EXPECT_FALSE(fragment.charFormat().font().bold());
        EXPECT_EQ(console.textView()->document()->toPlainText(), shown);
    }
}
