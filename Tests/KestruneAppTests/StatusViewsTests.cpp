/*
 * Checks how each install status is drawn: the icon look and the chip's label text, colour and
 * size, the pixels of the hierarchical look, and when the spinner turns. Pixels are sampled with
 * the shared render helpers.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Design/StatusChip.h"
#include "Design/StatusIconView.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

// Runs every status through statusIconLook and through a StatusChip. Running has no symbol look,
// because a spinner draws it instead.
TEST(StatusViewsTests, EachStatusHasItsIconLabelAndColour) {
    using R = SymbolRendering;
    struct Case {
        InstallStatus status;
        std::optional<SymbolLook> icon;
        const char* label;
        QColor labelColor;
    };
    const Case cases[] = {
        {InstallStatus::pending, SymbolLook{Symbol::circle, Theme::textFaint}, "等待中", Theme::textMuted},
        {InstallStatus::running, std::nullopt, "进行中", Theme::textMuted},
        {InstallStatus::succeeded, SymbolLook{Symbol::checkmarkCircleFill, Theme::success, R::hierarchical},
         "成功", Theme::success},
        {InstallStatus::failed, SymbolLook{Symbol::xmarkCircleFill, Theme::danger, R::hierarchical}, "失败",
         Theme::danger},
        {InstallStatus::skipped, SymbolLook{Symbol::minusCircle, Theme::textMuted}, "已跳过",
         Theme::textMuted},
        {InstallStatus::cancelled, SymbolLook{Symbol::slashCircle, Theme::systemOrange}, "已取消",
         Theme::textMuted},
    };
    for (const auto& c : cases) {
        // rawValue names the status in the failure trace.
        SCOPED_TRACE(std::string(rawValue(c.status)));
        EXPECT_EQ(statusIconLook(c.status), c.icon);
        StatusChip chip(c.status);
        EXPECT_EQ(chip.label()->text().toStdString(), c.label);
        EXPECT_EQ(chip.label()->textColor(), c.labelColor);
        EXPECT_EQ(chip.label()->font().pixelSize(), Theme::TextSize::caption);
        EXPECT_EQ(chip.icon()->status(), c.status);
        // Sized to its hint so the icon has real geometry before it is rendered and sampled.
        chip.resize(chip.sizeHint());
        if (c.icon) {
            // At least one pixel inside the icon's rectangle must be within 12 per channel of the
            // symbol colour; this is skipped for running.
            EXPECT_GT(countNear(renderOf(chip), chip.icon()->geometry(), c.icon->color, 12), 0);
        }
    }
}

// Renders a 40-pixel failed icon and samples two points. The centre is on the cross; a point 7
// pixels down the middle column lies on the disc, above the glyph.
TEST(StatusViewsTests, TheHierarchicalLookIsAPaleDiscUnderAFullColourGlyph) {
    StatusIconView icon(InstallStatus::failed, 40);
    icon.resize(40, 40);
    const QImage image = renderOf(icon);
    QColor pale = Theme::danger;
    pale.setAlphaF(0.35f);
    // The disc at 35 % over the window background, and the cross at full colour through its middle.
    const QColor expectedDisc = QColor::fromRgbF(
        float(pale.alphaF() * pale.redF() + (1 - pale.alphaF()) * Theme::windowBackground.redF()),
        float(pale.alphaF() * pale.greenF() + (1 - pale.alphaF()) * Theme::windowBackground.greenF()),
        float(pale.alphaF() * pale.blueF() + (1 - pale.alphaF()) * Theme::windowBackground.blueF()));
    // A tolerance of 4 per channel absorbs antialiasing and rounding of the blend.
    EXPECT_TRUE(near(image.pixelColor(20, 7), expectedDisc, 4));
    EXPECT_TRUE(near(image.pixelColor(20, 20), Theme::danger, 4));
}

// While running and shown, the icon reports spinning, but its phase stays at 0 while animations
// are off. It advances only after animations are enabled and snaps back when they are off again.
TEST(StatusViewsTests, TheSpinnerTurnsOnlyWithAnimationsOnAndOnlyWhileRunning) {
    StatusIconView icon(InstallStatus::running);
    icon.show();
    // Waits three frame intervals, long enough for the phase to move if the frame timer drove it.
    QTest::qWait(3 * StatusIconView::spinnerFrameMs);
    EXPECT_TRUE(icon.isSpinning());
    EXPECT_EQ(icon.spinnerPhase(), 0);  // frozen for tests

    Theme::setAnimationsEnabled(true);
    // Polls for up to 2000 ms for the phase to leave 0 once animations are on.
    QTRY_VERIFY_WITH_TIMEOUT(icon.spinnerPhase() != 0, 2000);
    Theme::setAnimationsEnabled(false);
    // Turning animations off resets the phase at once, with no wait needed.
    EXPECT_EQ(icon.spinnerPhase(), 0);

    // Any status other than running stops the spinner.
    icon.setStatus(InstallStatus::succeeded);
    EXPECT_FALSE(icon.isSpinning());
}
