/*
 * Builds the wizard's text labels: BrandLabel fixes plain-text format, no interaction, left
 * alignment, the theme font and one colour, and each subclass only picks a pixel size, weight,
 * colour and whether it wraps.
 */
#include "Design/TextStyles.h"

#include "Design/Theme.h"

namespace kestrune {

BrandLabel::BrandLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                       bool wraps, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(Theme::font(pixelSize, weight));
    setTextColor(color);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A wrapping label may grow vertically to hold all its lines, while a single-line label keeps
    // a fixed height.
    if (wraps) {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    } else {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    setText(text);
}

// Keeps the colour in color_ for textColor() and writes it as WindowText, the role a QLabel paints
// its text with, into all three palette groups.
void BrandLabel::setTextColor(const QColor& color) {
    color_ = color;
    QPalette colors = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colors.setColor(group, QPalette::WindowText, color);
    }
    setPalette(colors);
}

SectionHeader::SectionHeader(const QString& text, QWidget* parent)
    : BrandLabel(text, 14, QFont::DemiBold, Theme::textBody, false, parent) {}

FieldLabel::FieldLabel(const QString& text, QWidget* parent)
    : BrandLabel(text, 13, QFont::Medium, Theme::textBody, false, parent) {}

CardTitle::CardTitle(const QString& text, QWidget* parent)
    : BrandLabel(text, 20, QFont::Bold, Theme::textPrimary, false, parent) {}

CardSubtitle::CardSubtitle(const QString& text, QWidget* parent)
    : BrandLabel(text, 13, QFont::Normal, Theme::textMuted, true, parent) {}

}  // namespace kestrune
