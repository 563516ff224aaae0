/*
 * Checks the text style labels: each style's font size, weight and colour, that markup is shown as
 * literal text, that a subtitle wraps and asks for its full height, and that a CJK title renders
 * with real glyphs. Images are sampled with the shared pixel helpers.
 */
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QTextLayout>

#include <memory>

#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "KestruneAppTests/Support/WidgetTesting.h"

using namespace kestrune;
using namespace kestrune::testing;

TEST(TextStylesTests, EachStyleHasItsFontAndColourAndShowsTextLiterally) {
    // An image tag. Read as rich text, it would draw an image instead of these characters, so the
    // ink width shows how it was read.
    const QString markup = QStringLiteral("<img src=file:///etc/passwd>");
    struct Case {
        const char* name;
        std::unique_ptr<BrandLabel> label;
        int pixelSize;
        QFont::Weight weight;
        QColor color;
    };
    // The four styles with the pixel size, weight and colour each one must have.
    Case cases[] = {
        {"SectionHeader", std::make_unique<SectionHeader>(markup), 14, QFont::DemiBold, Theme::textBody},
        {"FieldLabel", std::make_unique<FieldLabel>(markup), 13, QFont::Medium, Theme::textBody},
        {"CardTitle", std::make_unique<CardTitle>(markup), 20, QFont::Bold, Theme::textPrimary},
        {"CardSubtitle", std::make_unique<CardSubtitle>(markup), 13, QFont::Normal, Theme::textMuted},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.label->font().pixelSize(), c.pixelSize);
        EXPECT_EQ(c.label->font().weight(), c.weight);
        EXPECT_EQ(c.label->textFormat(), Qt::PlainText);
        // The literal text is drawn across its full width: markup would have drawn an (empty) image instead.
        const int advance = QFontMetrics(c.label->font()).horizontalAdvance(markup);
        // heightForWidth returns a non-positive value for labels without height-for-width, so the
        // size hint's height is used instead.
        c.label->resize(advance + 20, c.label->heightForWidth(advance + 20) > 0
                                          ? c.label->heightForWidth(advance + 20)
                                          : c.label->sizeHint().height());
        c.label->setEnabled(false);  // no disabled look
        const QImage image = renderOf(*c.label);
        // Uses the top-right pixel as the background. firstInkColumn gives the left margin, and
        // the mirrored image gives the right margin.
        const auto inkFrom = firstInkColumn(image, image.rect(), image.pixelColor(image.width() - 1, 0));
        const QImage mirrored = image.mirrored(true, false);
        const auto inkTo = firstInkColumn(mirrored, mirrored.rect(), image.pixelColor(image.width() - 1, 0));
        ASSERT_TRUE(inkFrom && inkTo);
        // Ink span is the width minus both margins. With advance 300, width 320 and margins 2 and
        // 15, the span is 303, above the 270 required.
        EXPECT_GT(image.width() - *inkTo - *inkFrom, advance * 9 / 10);
        // Some pixel must be within 6 per channel of the style's colour.
        EXPECT_GT(countNear(image, c.label->rect(), c.color, 6), 0);
    }
}

// A long mixed-script subtitle must report height-for-width and grow taller as it gets narrower.
TEST(TextStylesTests, ASubtitleWrapsAndAsksForItsFullHeight) {
    CardSubtitle subtitle(
        QStringLiteral("注册或登录后将自动完成安装、配置和诊断。密码和充值码不会显示在日志中。") +
        QStringLiteral(" The subtitle wraps onto further lines rather than being cut short."));
    ASSERT_TRUE(subtitle.hasHeightForWidth());
    EXPECT_GT(subtitle.heightForWidth(200), subtitle.heightForWidth(800));
    // At 200 pixels wide the text needs at least three lines of the font's line spacing.
    EXPECT_GE(subtitle.heightForWidth(200), 3 * QFontMetrics(subtitle.font()).lineSpacing());
}

// Lays out the six-character title with its own font and checks that no glyph index is 0. The
// six-glyph count shows no character was dropped or split.
TEST(TextStylesTests, AChineseTitleRendersWithRealGlyphs) {
    CardTitle title(QStringLiteral("安装步骤完成"));
    QTextLayout layout(title.text(), title.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (const quint32 index : run.glyphIndexes()) {
            EXPECT_NE(index, 0u) << run.rawFont().familyName().toStdString();  // 0 is the missing-glyph box
            ++glyphs;
        }
    }
    EXPECT_EQ(glyphs, 6);
    title.resize(title.sizeHint());
    // More than 20 pixels in the primary text colour show the glyphs were drawn, not only shaped.
    EXPECT_GT(countNear(renderOf(title), title.rect(), Theme::textPrimary, 6), 20);
}
