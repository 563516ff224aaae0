#pragma once
#include "Design/BrandButton.h"

namespace kestrune {

// The enabled flag never changes the background: pressed wins, then hover.
QColor secondaryFill(bool pressed, bool hovered);
// The only thing a disabled secondary button changes.
QColor secondaryLabelColor(bool enabled);

// The grey bordered button: a 13 px regular label, padding 20 × 10, a 1 px border inside the edge.
// Named "secondaryButton" until the screen names it; its accessible name follows its title.
class SecondaryButton final : public BrandButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& title, QWidget* parent = nullptr);

protected:
    QColor fillFor(bool enabled, bool pressed, bool hovered) const override;
    QColor labelColor(bool enabled) const override;
    void border(bool keyboardFocus, QColor& color, qreal& width) const override;
    bool ringOnFocus() const override { return false; }
};

}  // namespace kestrune
