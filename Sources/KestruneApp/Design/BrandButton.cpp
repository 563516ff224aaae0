/*
 * Base of the branded push buttons. It keeps the fill in a Transition that eases towards fillFor()
 * for the current enabled, pressed and hovered state. It paints that fill as a rounded body with
 * the subclass's border, an optional focus ring and a centred label, and accepts clicks only
 * inside the rounded shape. fillFor is pure virtual, so the first fill waits for settle().
 */
#include "Design/BrandButton.h"

#include <QFocusEvent>
#include <QPainter>

#include "Design/KeyboardFocus.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Design/Transition.h"

namespace kestrune {

BrandButton::BrandButton(const QString& title, int horizontalPadding, int verticalPadding, QWidget* parent)
    : QPushButton(title, parent), horizontalPadding_(horizontalPadding), verticalPadding_(verticalPadding) {
    // fillFor is not callable while the subclass is being built: settle() sets the first fill.
    fill_ = new Transition(
        QVariant(), [this] { update(); }, this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, false);  // hover is tracked through enter and leave
    // Press and release re-target the fill; enterEvent and leaveEvent do the same for hover.
    connect(this, &QAbstractButton::pressed, this, &BrandButton::syncFill);
    connect(this, &QAbstractButton::released, this, &BrandButton::syncFill);
}

QSize BrandButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding_,
            metrics.height() + 2 * verticalPadding_};
}

QSize BrandButton::minimumSizeHint() const {
    return sizeHint();
}

void BrandButton::settle() {
    shownPressed_ = isDown();
    fill_->jumpTo(targetFill());
}

QColor BrandButton::currentFill() const {
    return fill_->value().value<QColor>();
}

void BrandButton::syncFill() {
    const bool pressed = isDown();
    const QColor target = targetFill();
    // A change in the pressed flag since the last sync takes 80 ms; anything else, such as the
    // pointer entering while not pressed, takes 120 ms.
    const int duration = pressed != shownPressed_ ? pressTransitionMs : hoverTransitionMs;
    shownPressed_ = pressed;
    fill_->animateTo(target, duration);
}

void BrandButton::paintEvent(QPaintEvent*) {
    // setDown() and a drag off the button change the pressed flag without a signal.
    if (fill_->target().value<QColor>() != targetFill()) {
        // Only a differing target restarts the transition, so ordinary repaints during an
        // animation leave it running.
        syncFill();
    }
    QPainter painter(this);
    const QRectF bounds = rect();
    fillRounded(painter, bounds, Theme::Radius::control, currentFill());
    const bool ring = keyboardFocus_ && hasFocus();
    QColor borderColor;
    qreal borderWidth = 0;
    // border() sets both values; if it leaves them, the width stays 0.
    border(ring, borderColor, borderWidth);
    strokeInside(painter, bounds, Theme::Radius::control, borderColor, borderWidth);
    if (ring && ringOnFocus()) {
        QColor ringColor(Qt::white);
        ringColor.setAlphaF(0.75f);
        // The ring sits 2 px inside the edge, so its radius shrinks by the same 2 px to stay
        // concentric with the body.
        strokeInside(painter, bounds.adjusted(2, 2, -2, -2), Theme::Radius::control - 2, ringColor, 1.5);
    }
    painter.setFont(font());
    painter.setPen(labelColor(isEnabled()));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

void BrandButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    hovering_ = true;
    syncFill();
}

void BrandButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hovering_ = false;
    syncFill();
}

void BrandButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Enabling or disabling snaps to the new fill without easing and resyncs shownPressed_, so
        // the next change picks its duration from the real state.
        shownPressed_ = isDown();
        fill_->jumpTo(targetFill());
    } else if (event->type() == QEvent::FontChange) {
        // The size hint comes from the font metrics, so layouts have to ask for it again.
        updateGeometry();
    }
}

void BrandButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = showsKeyboardFocus(event->reason(), keyboardFocus_);
    QPushButton::focusInEvent(event);
    update();
}

void BrandButton::focusOutEvent(QFocusEvent* event) {
    // Focus lost to another window or a popup keeps the keyboard flag, so the ring comes back when
    // focus returns.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        keyboardFocus_ = false;
    }
    QPushButton::focusOutEvent(event);
    update();
}

bool BrandButton::hitButton(const QPoint& position) const {
    // The half-pixel offset tests each pixel's centre against the rounded outline, so a press in a
    // corner outside the curve does not count.
    return continuousRoundedRect(rect(), Theme::Radius::control)
        .contains(QPointF(position) + QPointF(0.5, 0.5));
}

}  // namespace kestrune
