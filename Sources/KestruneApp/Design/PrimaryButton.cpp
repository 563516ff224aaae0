/*
 * Supplies the filled accent look to BrandButton through overrides. The fill comes from
 * primaryFill, the label is white in every state, and the border width is zeroed whatever the
 * focus.
 */
#include "Design/PrimaryButton.h"

#include "Design/Theme.h"

namespace kestrune {

// The checks run in priority order, so (enabled, pressed, hovered) = (true, true, true) gives
// accentPressed.
QColor primaryFill(bool enabled, bool pressed, bool hovered) {
    if (!enabled) {
        return Theme::accentDisabled;
    }
    if (pressed) {
        return Theme::accentPressed;
    }
    return hovered ? Theme::accentHover : Theme::accent;
}

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent) : BrandButton(title, 28, 10, parent) {
    setObjectName(QStringLiteral("primaryButton"));
    setFont(Theme::font(14, QFont::DemiBold));
    settle();
}

QColor PrimaryButton::fillFor(bool enabled, bool pressed, bool hovered) const {
    return primaryFill(enabled, pressed, hovered);
}

QColor PrimaryButton::labelColor(bool) const {
    return Qt::white;
}

// Only width is written; color keeps whatever the caller passed in.
void PrimaryButton::border(bool, QColor&, qreal& width) const {
    width = 0;
}

}  // namespace kestrune
