#pragma once
#include "Design/BrandButton.h"

namespace kestrune {

// The fill is a pure function of the flags, so a table test covers every look without pixels: disabled wins,
// then pressed, then hover.
QColor primaryFill(bool enabled, bool pressed, bool hovered);

// The filled accent button: a white 14 px semibold label, padding 28 × 10, no minimum or maximum size.
// Named "primaryButton" until the screen names it; its accessible name follows its title.
class PrimaryButton final : public BrandButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr);

protected:
    QColor fillFor(bool enabled, bool pressed, bool hovered) const override;
    QColor labelColor(bool enabled) const override;
    void border(bool keyboardFocus, QColor& color, qreal& width) const override;
    bool ringOnFocus() const override { return true; }
};

}  // namespace kestrune
