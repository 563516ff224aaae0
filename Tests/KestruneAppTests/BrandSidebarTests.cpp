/*
 * Tests BrandSidebar, a card with one BrandSidebarRow per install step, driven by an
 * InstallProgressState. Each test builds a state with allSteps and applies events to it. It then
 * shows the sidebar through ShownSidebar and checks each row's badge, title colour and weight, and
 * background, both from the row's accessors and from rendered pixels. Further tests cover eliding
 * a long title and reusing rows when the progress changes. They also check that no title glyph is
 * clipped and that a short card scrolls in whole rows while keeping the running row in view.
 */
#include <gtest/gtest.h>

#include <QRawFont>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "Design/BrandSidebar.h"
#include "Design/StatusIconView.h"
#include "Design/StepBadge.h"
#include "Design/Theme.h"
#include "Engine/InstallProgressState.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Builds a progress state over every InstallStep in installStepAllCases order; the first test
// shows each starts pending.
InstallProgressState allSteps() {
    return InstallProgressState(
        std::vector<InstallStep>(installStepAllCases.begin(), installStepAllCases.end()));
}

// Only step and status are set; every other field keeps its default.
InstallEvent event(InstallStep step, InstallStatus status) {
    InstallEvent result;
    result.step = step;
    result.status = status;
    return result;
}

// A sidebar in a window, laid out at the root view's width.
struct ShownSidebar {
    QWidget window;
    BrandSidebar* sidebar;

    // width is the card's surface width, and the fixed width adds the shadow margins on both
    // sides. The window adds the layout margins: 56 px across and 48 px down.
    explicit ShownSidebar(const InstallProgressState& progress, int width = 210, int sidebarHeight = 652) {
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(28, 24, 28, 24);
        sidebar = new BrandSidebar(progress);
        sidebar->setFixedWidth(width + BrandCard::shadowMargins().left() +
                               BrandCard::shadowMargins().right());
        layout->addWidget(sidebar);
        window.resize(width + 56, sidebarHeight + 48);
        window.show();
        // Processing events completes the layout before any test reads geometry or renders.
        QApplication::processEvents();
    }
};

// The pixels of the title's columns that differ from the background: what the row draws of its title.
int titleInk(BrandSidebarRow& row, int height) {
    row.resize(row.width(), height);
    QImage image(row.size(), QImage::Format_ARGB32);
    image.fill(Theme::cardBackground);
    row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pixels in the title's columns, over the full height, count as ink when they differ by more
    // than 8 from the row's own background. That background is the active one for the active row
    // and the card colour otherwise.
    const QColor background = row.isActive() ? Theme::sidebarActiveBackground : Theme::cardBackground;
    const QRect columns(row.titleRect().left(), 0, row.titleRect().width(), height);
    return countPixels(image, columns, [&](const QColor& pixel) { return !near(pixel, background, 8); });
}

// Whether `row` shows either whole or not at all in the list's visible part.
bool wholeOrHidden(const SidebarRowList& list, const QWidget& row) {
    const QRect shown = list.viewport()->rect();
    const QRect at(row.mapTo(list.viewport(), QPoint(0, 0)), row.size());
    // A row that is partly cut by the viewport fails: it must be wholly inside or not touch it at
    // all.
    return shown.contains(at) || !shown.intersects(at);
}

}  // namespace

TEST(BrandSidebarTests, ListsEveryStepInOrderAndStartsAllPending) {
    ShownSidebar shown(allSteps());
    const auto& rows = shown.sidebar->rows();
    ASSERT_EQ(rows.size(), installStepAllCases.size());
    const QImage image = renderOf(shown.window);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string(rawValue(installStepAllCases[i])));
        EXPECT_EQ(rows[i]->step(), installStepAllCases[i]);
        EXPECT_EQ(rows[i]->title().toStdString(), std::string(displayName(installStepAllCases[i])));
        EXPECT_EQ(rows[i]->titleColor(), Theme::sidebarPendingText);
        // Every pending row shows a faint circle badge.
        EXPECT_EQ(rows[i]->badge()->shownLook()->symbol, Symbol::circle);
        EXPECT_EQ(rows[i]->badge()->shownLook()->color, Theme::textFaint);
        // A pixel 3 px in from each row's left edge shows the card colour, so no pending row has
        // the active background.
        EXPECT_TRUE(near(image.pixelColor(rows[i]->mapTo(&shown.window, QPoint(3, rows[i]->height() / 2))),
                         Theme::cardBackground));
    }
    // The last row carries the object name sidebarRow.complete.
    EXPECT_EQ(shown.sidebar->findChild<BrandSidebarRow*>(QStringLiteral("sidebarRow.complete")), rows.back());
}

TEST(BrandSidebarTests, TheRunningRowHasTheActiveBackgroundTheSpinnerAndASemiboldTitle) {
    InstallProgressState progress = allSteps();
    // With loadRemoteConfig succeeded and checkNode running, only checkNode's row should be active
    // and spinning.
    progress.apply(event(InstallStep::loadRemoteConfig, InstallStatus::succeeded));
    progress.apply(event(InstallStep::checkNode, InstallStatus::running));
    ShownSidebar shown(progress);
    const QImage image = renderOf(shown.window);
    for (const auto* row : shown.sidebar->rows()) {
        SCOPED_TRACE(std::string(rawValue(row->step())));
        const bool running = row->step() == InstallStep::checkNode;
        EXPECT_EQ(row->isActive(), running);
        EXPECT_EQ(row->badge()->isSpinning(), running);
        EXPECT_EQ(row->titleFont().weight(), running ? QFont::DemiBold : QFont::Normal);
        EXPECT_EQ(row->titleFont().pixelSize(), 13);
        EXPECT_TRUE(near(image.pixelColor(row->mapTo(&shown.window, QPoint(3, row->height() / 2))),
                         running ? Theme::sidebarActiveBackground : Theme::cardBackground));
    }
    const auto* running = shown.sidebar->row(InstallStep::checkNode);
    // From x 32 the row holds its title, and some of it must be drawn in the active text colour.
    EXPECT_GT(countNear(image, QRect(running->mapTo(&shown.window, QPoint(32, 0)), running->size()),
                        Theme::sidebarActiveText, 6),
              0);
}

TEST(BrandSidebarTests, EachStatusHasItsBadgeAndTitleColour) {
    struct Case {
        InstallStep step;
        InstallStatus status;
        std::optional<Symbol> badge;  // nothing: the spinner
        QColor badgeColor, title;
        SymbolRendering rendering;
    };
    using R = SymbolRendering;
    // One step per status lets a single render cover them all.
    const Case cases[] = {
        {InstallStep::loadRemoteConfig, InstallStatus::pending, Symbol::circle, Theme::textFaint,
         Theme::sidebarPendingText, R::monochrome},
        {InstallStep::checkSystem,
         InstallStatus::running,
         std::nullopt,
         {},
         Theme::sidebarActiveText,
         R::monochrome},
        {InstallStep::authenticateAccount, InstallStatus::succeeded, Symbol::checkmark, Theme::success,
         Theme::sidebarDoneText, R::monochrome},
        {InstallStep::redeemCode, InstallStatus::failed, Symbol::xmarkCircleFill, Theme::danger,
         Theme::danger, R::hierarchical},
        {InstallStep::getOrCreateAPIKey, InstallStatus::skipped, Symbol::minusCircle, Theme::textMuted,
         Theme::textFaint, R::monochrome},
        {InstallStep::checkNode, InstallStatus::cancelled, Symbol::slashCircle, Theme::systemOrange,
         Theme::textFaint, R::monochrome},
    };
    InstallProgressState progress = allSteps();
    for (const auto& c : cases) {
        progress.apply(event(c.step, c.status));
    }
    ShownSidebar shown(progress);
    const QImage image = renderOf(shown.window);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.status)));
        const auto* row = shown.sidebar->row(c.step);
        EXPECT_EQ(row->titleColor(), c.title);
        const auto look = row->badge()->shownLook();
        EXPECT_EQ(look.has_value(), c.badge.has_value());
        // The spinner case has no look, so only the symbol cases compare symbol, colour and
        // rendering.
        if (look && c.badge) {
            EXPECT_EQ(look->symbol, *c.badge);
            EXPECT_EQ(look->color, c.badgeColor);
            EXPECT_EQ(look->rendering, c.rendering);
            // The badge is drawn in its colour, at full strength somewhere.
            const QRect badge(row->badge()->mapTo(&shown.window, QPoint(0, 0)), row->badge()->size());
            // A tolerance of 12 allows for antialiasing but still needs some pixel at nearly the
            // full colour.
            EXPECT_GT(countNear(image, badge, c.badgeColor, 12), 0);
        }
        // The title region starts at x 32 and is 40 px narrower than the row, the same width the
        // elision test uses.
        const QRect title(row->mapTo(&shown.window, QPoint(32, 0)), QSize(row->width() - 40, row->height()));
        EXPECT_GT(countNear(image, title, c.title, 6), 0);
    }
    // The succeeded badge is the plain semibold check; the status icon elsewhere is the filled circle.
    EXPECT_EQ(shown.sidebar->row(InstallStep::authenticateAccount)->badge()->shownLook()->weight,
              SymbolWeight::semibold);
    EXPECT_EQ(statusIconLook(InstallStatus::succeeded)->symbol, Symbol::checkmarkCircleFill);
    // A pending step that is the one in progress would show the filled accent dot.
    EXPECT_EQ(stepBadgeLook(InstallStatus::pending, true)->symbol, Symbol::circleFill);
    EXPECT_EQ(stepBadgeLook(InstallStatus::pending, true)->color, Theme::accent);
}

TEST(BrandSidebarTests, ALongTitleStaysOnOneLineAndIsElided) {
    // At a 110 px surface this step's title does not fit, so it is cut and ends in an ellipsis,
    // U+2026.
    ShownSidebar shown(allSteps(), 110);
    const auto* row = shown.sidebar->row(InstallStep::installCodexDesktop);
    EXPECT_NE(row->shownTitle(), row->title());
    EXPECT_TRUE(row->shownTitle().endsWith(QChar(0x2026)));
    // Eliding keeps the title on one line, so the row is as tall as a row with a short title.
    EXPECT_EQ(row->height(), shown.sidebar->row(InstallStep::checkNode)->height());
    // The elided title must fit the 40 px-narrower title width.
    EXPECT_LE(QFontMetrics(row->titleFont()).horizontalAdvance(row->shownTitle()), row->width() - 40);
}

TEST(BrandSidebarTests, ANewProgressStateRedrawsTheRowsInPlace) {
    ShownSidebar shown(allSteps());
    const auto* first = shown.sidebar->rows().front();
    InstallProgressState progress = allSteps();
    progress.apply(event(InstallStep::loadRemoteConfig, InstallStatus::running));
    shown.sidebar->setProgress(progress);
    // The same row object remains after the update, so rows with the same steps are restyled
    // rather than rebuilt.
    EXPECT_EQ(shown.sidebar->rows().front(), first);
    EXPECT_TRUE(first->isActive());
    // A state with a different step list replaces the rows, here with two.
    shown.sidebar->setProgress(InstallProgressState({InstallStep::checkNode, InstallStep::complete}));
    ASSERT_EQ(shown.sidebar->rows().size(), 2u);
    EXPECT_EQ(shown.sidebar->rows()[0]->step(), InstallStep::checkNode);
}

TEST(BrandSidebarTests, EveryTitleIsDrawnWholeInsideItsRowFromTheFontsItUses) {
    for (const InstallStep step : installStepAllCases) {
        for (const InstallStatus status : {InstallStatus::pending, InstallStatus::running}) {
            SCOPED_TRACE(std::string(rawValue(step)) + " " + std::string(rawValue(status)));
            BrandSidebarRow row(step);
            row.setStatus(status);
            const int height = row.sizeHint().height();
            // Every row is 28 px tall whatever its step and status, including running with its
            // semibold title.
            ASSERT_EQ(height, 28);
            row.resize(178, height);

            // The glyphs' own boxes (the CJK fallback's among them), with the line centred as drawn.
            QTextLayout layout(row.shownTitle(), row.titleFont());
            layout.beginLayout();
            QTextLine line = layout.createLine();
            layout.endLayout();
            QRectF ink;
            // Every glyph's own bounding box from every run is joined, so glyphs taken from a
            // fallback font count too.
            for (const QGlyphRun& run : layout.glyphRuns()) {
                const QRawFont font = run.rawFont();
                const auto glyphs = run.glyphIndexes();
                const auto positions = run.positions();
                for (qsizetype i = 0; i < glyphs.size(); ++i) {
                    ink |= font.boundingRect(glyphs[i]).translated(positions[i]);
                }
            }
            // Centres the line in the row as it is drawn. For example, a 17 px line in a 28 px row
            // moves down by 5.5.
            ink.translate(0, (height - line.height()) / 2);
            EXPECT_GE(ink.top(), 0);
            EXPECT_LE(ink.bottom(), height);

            // Nothing of it is cut: the row draws as much of the title as the same row with room to spare.
            const int drawn = titleInk(row, height);
            EXPECT_GT(drawn, 0);
            // Adding 16 px above and below must not add ink; if the 28 px row clipped a glyph, the
            // taller one would draw more of it.
            EXPECT_EQ(drawn, titleInk(row, height + 2 * 16));
        }
    }
}

TEST(BrandSidebarTests, RowsScrollInWholeRowsOnlyWhenTheCardIsTooLow) {
    // 652 px hold every row; 487 px is what the sidebar gets in the smallest window.
    ShownSidebar tall(allSteps());
    // At 652 px every row fits, so the list cannot scroll.
    EXPECT_EQ(tall.sidebar->rowList()->verticalScrollBar()->maximum(), 0);

    InstallProgressState progress = allSteps();
    progress.apply(event(InstallStep::loadRemoteConfig, InstallStatus::running));
    ShownSidebar low(progress, 210, 487);
    SidebarRowList* list = low.sidebar->rowList();
    QScrollBar* bar = list->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const int pitch = list->rowPitch();
    // Each row takes 30 px of scrolling, the step from one row to the next.
    EXPECT_EQ(pitch, 30);
    // The list ends inside the card's padding.
    const QRect surface = low.sidebar->surfaceRect();
    // The viewport's bottom edge must lie no lower than the surface's bottom less the xl padding.
    EXPECT_LE(list->viewport()->mapTo(low.sidebar, QPoint(0, list->viewport()->height())).y(),
              surface.bottom() - Theme::Space::xl + 1);

    const auto allWhole = [&] {
        for (const auto* row : low.sidebar->rows()) {
            if (!wholeOrHidden(*list, *row)) {
                return false;
            }
        }
        return true;
    };
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(allWhole());
    // A wheel turn and a dragged thumb both come to rest on a whole row.
    QWheelEvent wheel(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                      QPoint(0, -40), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list->viewport(), &wheel);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(bar->value() % pitch, 0);
    EXPECT_TRUE(allWhole());
    // A value 11 past a row boundary, 41, comes back to 30, the start of the second row.
    bar->setValue(pitch + 11);
    EXPECT_EQ(bar->value(), pitch);
    EXPECT_TRUE(allWhole());

    // The running step's row is brought into view, whole.
    progress.apply(event(InstallStep::loadRemoteConfig, InstallStatus::succeeded));
    progress.apply(event(InstallStep::complete, InstallStatus::running));
    low.sidebar->setProgress(progress);
    const auto* running = low.sidebar->row(InstallStep::complete);
    const QRect shown = list->viewport()->rect();
    EXPECT_TRUE(shown.contains(QRect(running->mapTo(list->viewport(), QPoint(0, 0)), running->size())));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(allWhole());
}
