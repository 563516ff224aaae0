#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "Design/BrandCard.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

TEST(BrandCardTests, LayoutsAlignTheSurfaceAndTheShadowFallsBelowIt) {
    QWidget window;
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(28, 24, 28, 24);
    auto* card = new BrandCard(36, 32);
    auto* content = new QWidget;
    content->setFixedSize(50, 20);  // narrower than the card
    card->setContent(content);
    layout->addWidget(card);
    layout->addStretch(1);
    window.resize(400, 300);
    window.show();
    QApplication::processEvents();

    const QRect surface = card->surfaceRect().translated(card->pos());
    EXPECT_EQ(surface.left(), 28);
    EXPECT_EQ(surface.top(), 24);
    EXPECT_EQ(surface.right(), 400 - 28 - 1);  // the card spans the width offered
    EXPECT_EQ(content->geometry().topLeft(), card->surfaceRect().topLeft() + QPoint(36, 32));

    const QImage image = renderOf(window);
    EXPECT_TRUE(near(image.pixelColor(surface.center()), Theme::cardBackground));
    EXPECT_TRUE(near(image.pixelColor(surface.left() + 12, surface.top() + 12), Theme::cardBackground));
    // Below the surface the shadow darkens the window a little; far from the card nothing is drawn.
    const QColor justBelow = image.pixelColor(surface.center().x(), surface.bottom() + 3);
    EXPECT_LT(justBelow.value(), Theme::windowBackground.value());
    EXPECT_TRUE(near(justBelow, Theme::windowBackground, 25));
    EXPECT_TRUE(near(image.pixelColor(surface.center().x(), surface.bottom() + 40), Theme::windowBackground));
    // The corner is rounded: the surface's own corner pixel is not card white.
    EXPECT_FALSE(near(image.pixelColor(surface.topLeft()), Theme::cardBackground, 4));
}
