/*
 * Checks that the build output holds a site logo that loads, is square and is large enough.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <string>

TEST(SiteLogoTests, TheShippedLogoLoads) {
    // KESTRUNE_BINARY_DIR comes from the build, so the test reads the logo where the build placed
    // it, not from the sources.
    const std::string path = std::string(KESTRUNE_BINARY_DIR) + "/site/logo.png";
    const QImage logo(QString::fromStdString(path));
    ASSERT_FALSE(logo.isNull()) << path;
    // The logo must be square.
    EXPECT_EQ(logo.width(), logo.height());
    EXPECT_GE(logo.width(), 144);  // sharp at 72 points on a 2x display
}
