#pragma once
#include <QProxyStyle>

namespace kestrune {

// Fusion with changes of our own: thin scroll bars painted by us (no arrows, a clear groove, a rounded thumb)
// that sit well inside rounded frames; cards, layout rooms and radios whose shadow, room or focus ring lies
// outside the rectangle that layouts align, so each lines up with its neighbours while what it draws there
// still has room; and a focused tool button framed in the inputs' focus colour.
class BrandStyle final : public QProxyStyle {
    Q_OBJECT
public:
    BrandStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

}  // namespace kestrune
