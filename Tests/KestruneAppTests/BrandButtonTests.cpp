/*
 * Tests the brand buttons, starting with the order of precedence in primaryFill: disabled, then
 * pressed, then hover. It also checks the pixels each button paints in its states and its size as
 * label plus padding. Further tests cover where a click counts and the eased hover transition.
 * Pixels are read from renders with colour tolerances through the shared widget helpers. hover
 * sends a synthetic enter event, so no real pointer is needed. AnimationsOn turns animations on
 * for one scope and off when it ends, which the last test uses to end a running transition.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QTest>

#include <memory>

#include "Design/PrimaryButton.h"
#include "Design/SecondaryButton.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

void hover(QWidget& widget) {
    // The same point, (3, 3), serves as local, window and screen position. sendEvent delivers
    // synchronously, so the hover state is set on return.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(&widget, &enter);
}

// A point on the fill, clear of the label and of the rounded corners.
QPoint fillPoint(const QWidget& button) {
    return {6, button.height() / 2};
}

class AnimationsOn {
public:
    AnimationsOn() { Theme::setAnimationsEnabled(true); }
    ~AnimationsOn() { Theme::setAnimationsEnabled(false); }
};

}  // namespace

TEST(BrandButtonTests, PrimaryFillFollowsDisabledThenPressedThenHover) {
    struct Case {
        bool enabled, pressed, hovered;
        QColor expected;
    };
    // All eight combinations are listed. Disabled wins over everything and pressed wins over
    // hover, so {true, true, true} gives accentPressed; only {true, false, true} gives
    // accentHover.
    const Case cases[] = {
        {false, false, false, Theme::accentDisabled}, {false, false, true, Theme::accentDisabled},
        {false, true, false, Theme::accentDisabled},  {false, true, true, Theme::accentDisabled},
        {true, false, false, Theme::accent},          {true, false, true, Theme::accentHover},
        {true, true, false, Theme::accentPressed},    {true, true, true, Theme::accentPressed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "enabled " << c.enabled << " pressed " << c.pressed << " hovered " << c.hovered);
        EXPECT_EQ(primaryFill(c.enabled, c.pressed, c.hovered), c.expected);
    }
}

TEST(BrandButtonTests, PrimaryButtonPaintsItsFillAndAWhiteLabel) {
    PrimaryButton button(QStringLiteral("开始配置"));
    button.resize(button.sizeHint());
    EXPECT_TRUE(near(pixelAt(button, fillPoint(button)), Theme::accent));
    // The label is white in every state, also on the disabled fill.
    EXPECT_GT(countNear(renderOf(button), button.rect(), Qt::white, 8), 0);

    // Hover and press are applied after disabling, to show that neither of them changes the
    // disabled fill.
    button.setEnabled(false);
    hover(button);
    button.setDown(true);
    const QImage disabled = renderOf(button);
    EXPECT_TRUE(near(disabled.pixelColor(fillPoint(button)), Theme::accentDisabled));
    EXPECT_GT(countNear(disabled, button.rect(), Qt::white, 8), 0);
}

TEST(BrandButtonTests, APressedHoveredButtonShowsThePressedFill) {
    PrimaryButton button(QStringLiteral("开始配置"));
    button.resize(button.sizeHint());
    hover(button);
    EXPECT_TRUE(near(pixelAt(button, fillPoint(button)), Theme::accentHover));
    // A real press at the centre sets the down state. The release goes back to the hover fill
    // because no leave event has been sent.
    QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(near(pixelAt(button, fillPoint(button)), Theme::accentPressed));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_TRUE(near(pixelAt(button, fillPoint(button)), Theme::accentHover));
}

TEST(BrandButtonTests, ADisabledSecondaryButtonKeepsItsBackgroundAndGreysOnlyItsLabel) {
    SecondaryButton button(QStringLiteral("获取验证码"));
    button.resize(button.sizeHint());
    // Both renders are taken at the same size, so the same fill point is compared in each.
    const QImage enabled = renderOf(button);
    button.setEnabled(false);
    const QImage disabled = renderOf(button);

    EXPECT_TRUE(near(enabled.pixelColor(fillPoint(button)), Theme::secondaryButtonBackground));
    EXPECT_TRUE(near(disabled.pixelColor(fillPoint(button)), Theme::secondaryButtonBackground));
    EXPECT_TRUE(near(disabled.pixelColor(button.width() / 2, 0), Theme::secondaryButtonBorder));
    // Label ink: the enabled text colour only while enabled.
    EXPECT_GT(countNear(enabled, button.rect(), Theme::secondaryButtonText, 6), 0);
    // No pixel within 6 of the enabled text colour remains once disabled, so the label has
    // switched colours everywhere.
    EXPECT_EQ(countNear(disabled, button.rect(), Theme::secondaryButtonText, 6), 0);
    EXPECT_GT(countNear(disabled, button.rect(), Theme::secondaryButtonDisabledText, 6), 0);

    hover(button);
    EXPECT_TRUE(near(pixelAt(button, fillPoint(button)), Theme::secondaryButtonHover));
    // The pressed fill and disabled label colour are checked through the pure helpers rather than
    // by painting.
    EXPECT_EQ(secondaryFill(true, true), Theme::secondaryButtonPressed);
    EXPECT_EQ(secondaryLabelColor(false), Theme::secondaryButtonDisabledText);
}

TEST(BrandButtonTests, ButtonsAreTheirLabelPlusPaddingAndClickAnywhereOnTheBody) {
    PrimaryButton primary(QStringLiteral("开始配置"));
    SecondaryButton secondary(QStringLiteral("上传调试信息"));
    struct Case {
        BrandButton* button;
        int pixelSize, horizontal, vertical;
    };
    // The size hint is the text advance plus twice the horizontal padding, and the line height
    // plus twice the vertical padding. For example, the primary button adds 56 by 20 px and the
    // secondary button adds 40 by 20 px.
    for (const Case& c : {Case{&primary, 14, 28, 10}, Case{&secondary, 13, 20, 10}}) {
        SCOPED_TRACE(c.button->text().toStdString());
        EXPECT_EQ(c.button->font().pixelSize(), c.pixelSize);
        const QFontMetrics metrics(c.button->font());
        EXPECT_EQ(c.button->sizeHint(), QSize(metrics.horizontalAdvance(c.button->text()) + 2 * c.horizontal,
                                              metrics.height() + 2 * c.vertical));
        c.button->resize(c.button->sizeHint());
        int clicks = 0;
        QObject::connect(c.button, &QPushButton::clicked, [&clicks] { ++clicks; });
        QTest::mouseClick(c.button, Qt::LeftButton, {}, QPoint(3, c.button->height() - 4));  // in the padding
        QTest::mouseClick(c.button, Qt::LeftButton, {}, QPoint(1, 1));  // outside the rounded corner
        // One click in all: the padding counts as body, while (1, 1) lies outside the rounded
        // shape and is ignored.
        EXPECT_EQ(clicks, 1);
    }
    EXPECT_EQ(primary.font().weight(), QFont::DemiBold);
}

TEST(BrandButtonTests, HoverEasesToItsFillAndTheSwitchEndsItAtOnce) {
    PrimaryButton eased(QStringLiteral("开始配置"));
    PrimaryButton cut(QStringLiteral("开始配置"));
    {
        AnimationsOn animations;
        hover(eased);
        EXPECT_EQ(eased.currentFill(), Theme::accent);  // starts from what was on screen
        QTRY_COMPARE_WITH_TIMEOUT(eased.currentFill(), Theme::accentHover, 2000);

        hover(cut);
        // Just after its enter event, the second button is still partway through its transition.
        EXPECT_NE(cut.currentFill(), Theme::accentHover);
    }
    // Leaving the scope turns animations off, which brings the running transition straight to its
    // end colour.
    EXPECT_EQ(cut.currentFill(), Theme::accentHover);
}
