/*
 * Tests BrandRadio, a row with a round mark and a label whose selection is set only by its owner.
 * A press anywhere on the row, or the space key, calls the owner's action exactly once and leaves
 * the selection unchanged. Further tests check the painted ring and dot, the accessible role and
 * press action, and the focus ring drawn only for keyboard focus. The last test checks that
 * layouts place the row by its mark, with the focus ring's room overlapping what lies around the
 * radio.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Design/BrandRadio.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

TEST(BrandRadioTests, AClickAnywhereOnTheRowOrSpaceOnlyCallsTheActionOnce) {
    struct Case {
        const char* name;
        std::function<void(BrandRadio&)> press;
    };
    // There are four ways to press: the mark's centre, the gap between mark and label, the far end
    // of the row, and the space key.
    const Case cases[] = {
        {"mark", [](BrandRadio& r) { QTest::mouseClick(&r, Qt::LeftButton, {}, r.markRect().center()); }},
        {"gap",
         [](BrandRadio& r) {
             // The x is the mark's width plus half a small spacing, which falls between the mark
             // and the label.
             QTest::mouseClick(&r, Qt::LeftButton, {},
                               QPoint(BrandRadio::markSize + Theme::Space::sm / 2, 1));
         }},
        {"text",
         [](BrandRadio& r) {
             QTest::mouseClick(&r, Qt::LeftButton, {}, QPoint(r.width() - 2, r.height() / 2));
         }},
        {"space", [](BrandRadio& r) { QTest::keyClick(&r, Qt::Key_Space); }},
    };
    // Both starting selections are tried, since the radio must not flip its own state in either
    // direction.
    for (const bool selected : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (selected ? " selected" : " unselected"));
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            int calls = 0;
            auto* radio = new BrandRadio(QStringLiteral("使用 API Key"), selected, [&calls] { ++calls; });
            layout->addWidget(radio);
            // The window must be shown and active so that focus and the key click reach the radio.
            ASSERT_TRUE(showActive(window));
            radio->setFocus();
            c.press(*radio);
            // One call and an unchanged isSelected show that the owner, not the widget, decides
            // the selection.
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(radio->isSelected(), selected);
        }
    }
}

TEST(BrandRadioTests, TheMarkShowsTheSelectionTheOwnerPasses) {
    BrandRadio radio(QStringLiteral("注册"), false, [] {});
    radio.resize(radio.sizeHint());
    const QRect mark = radio.markRect();
    EXPECT_EQ(mark.size(), QSize(16, 16));
    const QPoint ring(mark.left(), mark.center().y());  // the ring's leftmost pixel column
    const QPoint centre = mark.center();

    QImage image = renderOf(radio);
    // Unselected, the ring's left column is near the input border colour and the centre carries no
    // accent dot.
    EXPECT_TRUE(near(image.pixelColor(ring), Theme::inputBorder, 40));
    EXPECT_FALSE(near(image.pixelColor(centre), Theme::accent, 40));

    radio.setSelected(true);
    image = renderOf(radio);
    EXPECT_TRUE(near(image.pixelColor(ring), Theme::accent, 40));
    EXPECT_TRUE(near(image.pixelColor(centre), Theme::accent));
    // The dot is 8 across: accent 3 px from the centre, not 5 (the gap before the ring).
    EXPECT_TRUE(near(image.pixelColor(centre + QPoint(3, 0)), Theme::accent, 40));
    EXPECT_FALSE(near(image.pixelColor(centre + QPoint(5, 0)), Theme::accent, 60));
    // Label ink in the body text colour lies right of x 24, beyond the 16 px mark.
    EXPECT_GT(countNear(image, radio.rect().adjusted(24, 0, 0, 0), Theme::textBody, 6), 0);
}

TEST(BrandRadioTests, AssistiveTechnologySeesARadioButtonThatPressesLikeAClick) {
    int calls = 0;
    BrandRadio radio(QStringLiteral("登录"), false, [&calls] { ++calls; });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&radio);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::RadioButton);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("登录"));
    EXPECT_FALSE(accessible->state().checked);
    radio.setSelected(true);
    EXPECT_TRUE(accessible->state().checked);
    // The accessible press reaches the same action once and, like a click, leaves the selection
    // the test set.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(radio.isSelected());
}

TEST(BrandRadioTests, KeyboardFocusDrawsAnAccentCircleOutsideTheMarkInsideTheRadio) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* radio = new BrandRadio(QStringLiteral("登录"), false, [] {});
    auto* other = new BrandRadio(QStringLiteral("注册"), false, [] {});
    layout->addWidget(radio);
    layout->addWidget(other);
    ASSERT_TRUE(showActive(window));
    const QRectF ring = radio->focusRingRect();
    // The ring's centre line sits focusRingGap plus half the line width outside the mark on every
    // side, so its width is the mark plus twice that.
    EXPECT_EQ(ring.width(),
              BrandRadio::markSize + 2 * (BrandRadio::focusRingGap + BrandRadio::focusRingWidth / 2));
    // The whole line, antialiased edge included, lies inside the radio.
    const qreal edge = BrandRadio::focusRingWidth / 2 + 0.5;
    // Grown by half the line width plus half a pixel for antialiasing, the ring must still fit
    // inside the widget.
    EXPECT_TRUE(QRectF(radio->rect()).contains(ring.adjusted(-edge, -edge, edge, edge)));
    // The ring's leftmost point, and the gap between it and the mark.
    const QRect onRing(int(std::floor(ring.left())) - 1, int(ring.center().y()) - 1, 3, 3);
    const QPoint inGap(radio->markRect().left() - 1, radio->markRect().center().y());

    const auto accentOnRing = [&] { return countNear(renderOf(*radio), onRing, Theme::accent, 60); };
    const QRect before = radio->geometry();
    EXPECT_EQ(accentOnRing(), 0);
    // Mouse focus draws no ring; only the tab focus below does.
    radio->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(accentOnRing(), 0) << "a click shows no ring";
    // Focus moves to the other radio first, so the radio then gains focus anew with the tab
    // reason.
    other->setFocus(Qt::TabFocusReason);
    radio->setFocus(Qt::TabFocusReason);
    EXPECT_GT(accentOnRing(), 0);
    EXPECT_FALSE(near(renderOf(*radio).pixelColor(inGap), Theme::accent, 60));
    // Showing the ring must not move or resize the radio, because its room is already part of the
    // geometry.
    EXPECT_EQ(radio->geometry(), before);
}

TEST(BrandRadioTests, LayoutsLineTheRadioUpByItsMark) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    auto* above = new QWidget;
    above->setFixedHeight(10);
    auto* radio = new BrandRadio(QStringLiteral("登录"), false, [] {});
    layout->addWidget(above);
    layout->addWidget(radio);
    ASSERT_TRUE(showActive(window));
    // The mark's left edge, not the widget's, sits on the 20 px margin.
    EXPECT_EQ(radio->mapTo(&window, radio->markRect().topLeft()).x(), 20);
    // The room above and below the mark overlaps what lies around the radio; the row is as tall as before.
    EXPECT_EQ(radio->geometry().top(), above->geometry().bottom() + 1 - BrandRadio::focusRingRoom().top());
    // The height minus the focus room above and below is the taller of the 16 px mark and one line
    // of the radio's font.
    EXPECT_EQ(radio->height() - BrandRadio::focusRingRoom().top() - BrandRadio::focusRingRoom().bottom(),
              std::max(BrandRadio::markSize, QFontMetrics(radio->font()).height()));
}
