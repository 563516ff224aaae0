/*
 * Builds on Fusion and replaces its scroll bar metrics, geometry and painting, so the bar has no
 * arrows and a rounded thumb along its whole length. It also shrinks the layout rectangle of
 * cards, layout rooms and brand radios by their outer margins, and frames a focused tool button.
 * scrollBarThumb is the single source of thumb geometry: subControlRect uses it for hit testing
 * and drawComplexControl uses it for painting, so the two always agree.
 */
#include "Design/BrandStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyleOptionSlider>

#include <algorithm>

#include "Design/BrandCard.h"
#include "Design/BrandRadio.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {

// The bar's thickness, reported as PM_ScrollBarExtent; together with the inset it leaves a 6 px
// thumb.
constexpr int scrollBarExtent = 10;
constexpr int scrollBarThumbMinimum = 24;
constexpr int scrollBarInset = 2;  // between the thumb and every edge of the bar
constexpr qreal toolFocusRadius = 6;
constexpr qreal toolFocusWidth = 1.5;

// The thumb along the whole bar: there are no arrow buttons.
QRect scrollBarThumb(const QStyleOptionSlider& slider) {
    const bool horizontal = slider.orientation == Qt::Horizontal;
    const QRect bar = slider.rect;
    const int length = horizontal ? bar.width() : bar.height();
    // Computed in 64 bits so that maximum − minimum, and later length × page, cannot overflow int.
    const qint64 range = qint64(slider.maximum) - slider.minimum;
    // With an empty or inverted range the thumb fills the bar.
    int thumbLength = length;
    if (range > 0) {
        // The thumb takes the share of the bar that the page is of the whole content. For example,
        // a 200 px bar with range 300 and page 100 gives 200 × 100 / 400 = 50 px, and the result
        // is kept between 24 px and the bar's length.
        const qint64 page = std::max(slider.pageStep, 1);
        thumbLength = int(std::clamp<qint64>(length * page / (range + page), scrollBarThumbMinimum, length));
    }
    // The thumb moves over the length it leaves free, and upsideDown reverses the direction of
    // travel.
    const int position = QStyle::sliderPositionFromValue(
        slider.minimum, slider.maximum, slider.sliderPosition, length - thumbLength, slider.upsideDown);
    return horizontal ? QRect(bar.left() + position, bar.top(), thumbLength, bar.height())
                      : QRect(bar.left(), bar.top() + position, bar.width(), thumbLength);
}

}  // namespace

// The proxy takes ownership of the Fusion style it is given.
BrandStyle::BrandStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int BrandStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return scrollBarExtent;
        case PM_ScrollBarSliderMin:
            return scrollBarThumbMinimum;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int BrandStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition) {
        return 0;  // a click beside the thumb pages, as everywhere else
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect BrandStyle::subElementRect(SubElement element, const QStyleOption* option,
                                 const QWidget* widget) const {
    // Layouts align widgets by this rectangle, so removing the margins lets a card's shadow or a
    // room's extra space lie outside the aligned edge. Cards are checked before layout rooms.
    if (element == SE_FrameLayoutItem && option != nullptr) {
        if (qobject_cast<const BrandCard*>(widget) != nullptr) {
            return option->rect.marginsRemoved(BrandCard::shadowMargins());
        }
        if (const auto* room = qobject_cast<const LayoutRoom*>(widget)) {
            return option->rect.marginsRemoved(room->room());
        }
    }
    if (element == SE_RadioButtonLayoutItem && option != nullptr && qobject_cast<const BrandRadio*>(widget)) {
        return option->rect.marginsRemoved(BrandRadio::focusRingRoom());
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect BrandStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                 SubControl subControl, const QWidget* widget) const {
    // The cast is null for any option that is not a slider, and such controls go to Fusion
    // unchanged.
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || slider == nullptr) {
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
    const bool horizontal = slider->orientation == Qt::Horizontal;
    const QRect bar = slider->rect;
    const QRect thumb = scrollBarThumb(*slider);
    switch (subControl) {
        case SC_ScrollBarSlider:
            return thumb;
        case SC_ScrollBarGroove:
            return bar;
        // The two page areas are the bar before and after the thumb. QRect corners are inclusive,
        // so the ±1 keeps the pages off the thumb; when the thumb touches an end, that page is
        // empty.
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(bar.topLeft(), QPoint(thumb.left() - 1, bar.bottom()))
                              : QRect(bar.topLeft(), QPoint(bar.right(), thumb.top() - 1));
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(QPoint(thumb.right() + 1, bar.top()), bar.bottomRight())
                              : QRect(QPoint(bar.left(), thumb.bottom() + 1), bar.bottomRight());
        default:
            return {};  // no arrow buttons
    }
}

void BrandStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    // The focus flag is cleared for Fusion's pass so Fusion draws no focus frame, and the brand
    // frame is stroked over the result.
    if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        control == CC_ToolButton && tool != nullptr && (tool->state & State_HasFocus)) {
        // A tool button takes the focus only from the keyboard: it shows the inputs' focus colour, in place
        // of Fusion's faint dotted frame.
        QStyleOptionToolButton unfocused = *tool;
        unfocused.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &unfocused, painter, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        strokeInside(*painter, QRectF(tool->rect), toolFocusRadius, Theme::inputBorderFocus, toolFocusWidth);
        painter->restore();
        return;
    }
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || slider == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // With nothing to scroll, nothing is drawn, not even the groove.
    if (slider->maximum <= slider->minimum) {
        return;
    }
    // A 2 px inset on each side turns a 10 px bar into a 6 px thumb, and half the smaller side as
    // the radius makes its ends round.
    const QRectF thumb = QRectF(scrollBarThumb(*slider))
                             .adjusted(scrollBarInset, scrollBarInset, -scrollBarInset, -scrollBarInset);
    // The thumb darkens while it is pressed, or while the pointer is over the thumb itself rather
    // than the groove.
    const bool active = (slider->state & State_Sunken) || ((slider->state & State_MouseOver) &&
                                                           (slider->activeSubControls & SC_ScrollBarSlider));
    QColor color = active ? Theme::textMuted : Theme::textFaint;
    color.setAlpha(active ? 200 : 160);
    const qreal radius = std::min(thumb.width(), thumb.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

}  // namespace kestrune
