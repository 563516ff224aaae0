/*
 * Supplies the grey bordered look to BrandButton. Fill and label colour come from the two free
 * functions, and the border swaps to the accent colour at 1.5 px under keyboard focus.
 */
#include "Design/SecondaryButton.h"

#include "Design/Theme.h"

namespace kestrune {

QColor secondaryFill(bool pressed, bool hovered) {
    if (pressed) {
        return Theme::secondaryButtonPressed;
    }
    return hovered ? Theme::secondaryButtonHover : Theme::secondaryButtonBackground;
}

QColor secondaryLabelColor(bool enabled) {
    return enabled ? Theme::secondaryButtonText : Theme::secondaryButtonDisabledText;
}

SecondaryButton::SecondaryButton(const QString& title, QWidget* parent) : BrandButton(title, 20, 10, parent) {
    setObjectName(QStringLiteral("secondaryButton"));
    setFont(Theme::font(13));
    settle();
}

// The enabled flag is dropped here, so a disabled button keeps its background and differs only
// through labelColor.
QColor SecondaryButton::fillFor(bool, bool pressed, bool hovered) const {
    return secondaryFill(pressed, hovered);
}

QColor SecondaryButton::labelColor(bool enabled) const {
    return secondaryLabelColor(enabled);
}

void SecondaryButton::border(bool keyboardFocus, QColor& color, qreal& width) const {
    // With keyboard focus the border turns into the accent focus line, still inside the edge.
    color = keyboardFocus ? Theme::accent : Theme::secondaryButtonBorder;
    // The wider focus line gives a visible change without ringOnFocus, which this class turns off.
    width = keyboardFocus ? 1.5 : 1;
}

}  // namespace kestrune
