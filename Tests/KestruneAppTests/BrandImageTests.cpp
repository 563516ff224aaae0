/*
 * Tests brandLogo, which reads logo.png from a folder again on every call. It yields a null image
 * when no folder is given, the folder or file is missing, or the file cannot be read as an image.
 * The last test looks in the site folder under the build directory.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "Design/BrandImage.h"

using namespace kestrune;

TEST(BrandImageTests, TheLogoIsReadAgainOnEveryCallAndIsNoImageWhenMissingOrUnreadable) {
    QTemporaryDir site;
    ASSERT_TRUE(site.isValid());
    const std::string folder = site.path().toStdString();
    const std::string logo = folder + "/logo.png";
    const auto write = [&logo](const std::string& bytes) {
        std::ofstream(logo, std::ios::binary | std::ios::trunc) << bytes;
    };

    EXPECT_TRUE(brandLogo(std::nullopt).isNull());
    EXPECT_TRUE(brandLogo(folder + "/missing").isNull());
    EXPECT_TRUE(brandLogo(folder).isNull());  // no file

    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(logo), "PNG"));
    const QImage loaded = brandLogo(folder);
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(4, 2));

    // Each pass overwrites the file that held the good image, so a null result shows nothing from
    // an earlier call is reused.
    for (const std::string& garbage :
         {std::string("not an image"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), std::string()}) {
        write(garbage);
        EXPECT_TRUE(brandLogo(folder).isNull());
    }
}

TEST(BrandImageTests, ThePackagedLogoIsFoundBesideTheProgram) {
    EXPECT_FALSE(brandLogo(std::string(KESTRUNE_BINARY_DIR) + "/site").isNull());
}
