/*
 * Draws a radio row whose selection is held by its owner through setSelected, not by the toolkit's
 * checked state, and runs a callback when the row is clicked. An accessibility factory, installed
 * on the first construction, gives each BrandRadio an interface that reports a checkable radio
 * button whose checked flag mirrors isSelected(); setSelected announces each change to it. The
 * focus ring appears only when the focus came from the keyboard, drawn in room kept to the left
 * of, above and below the mark.
 */
#include "Design/BrandRadio.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Design/KeyboardFocus.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {

constexpr qreal ringWidth = 1.5;
constexpr qreal dotSize = 8;

// The toolkit would describe the row as a plain push button: not checkable, so not a radio button.
class BrandRadioAccessible final : public QAccessibleWidget {
public:
    explicit BrandRadioAccessible(BrandRadio* radio) : QAccessibleWidget(radio, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override {
        QString text = QAccessibleWidget::text(kind);
        // The accessible name falls back to the label when none was set.
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = radio()->text();
        }
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The widget itself is made non-checkable, so both flags are set here from the owner's
        // selection.
        state.checkable = true;
        state.checked = radio()->isSelected();
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // click() emits clicked, which runs the action, so assistive technology gets the same
            // effect as a pointer click.
            radio()->click();
        }
    }

private:
    BrandRadio* radio() const { return static_cast<BrandRadio*>(widget()); }
};

QAccessibleInterface* makeRadioAccessible(const QString& className, QObject* object) {
    // The factory is asked about objects of every class; only BrandRadio widgets get this
    // interface, and null is returned for all others.
    if (className == QLatin1String(BrandRadio::staticMetaObject.className()) && object->isWidgetType()) {
        return new BrandRadioAccessible(static_cast<BrandRadio*>(object));
    }
    return nullptr;
}

}  // namespace

BrandRadio::BrandRadio(const QString& label, bool isSelected, std::function<void()> action, QWidget* parent)
    : QRadioButton(parent), action_(std::move(action)), selected_(isSelected) {
    // A function-local static runs the installation once, on the first radio built.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(makeRadioAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("brandRadio"));
    // The owner keeps the selection; the toolkit's own checked state and group stay unused.
    setCheckable(false);
    setAutoExclusive(false);
    // The toolkit asked the style for the layout rectangle while this was still a plain radio button.
    QEvent styleChange(QEvent::StyleChange);
    QRadioButton::event(&styleChange);
    setText(label);
    setFont(Theme::font(14));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) {
            action_();
        }
    });
}

void BrandRadio::setSelected(bool selected) {
    if (selected == selected_) {
        return;
    }
    selected_ = selected;
    QAccessible::State changed;
    // Only the checked flag is marked as changed, so listeners re-read just that state.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    update();
}

QMargins BrandRadio::focusRingRoom() {
    // 2 px gap + 1.5 px line + 0.5 px antialiasing rounds up to 4 px on the left, top and bottom;
    // the right side needs none because the label starts after a gap.
    const int room = int(std::ceil(focusRingGap + focusRingWidth + 0.5));
    return {room, room, 0, room};
}

QSize BrandRadio::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins room = focusRingRoom();
    // Width is 4 px of room, the 16 px mark, the sm gap and the label; height is the taller of
    // mark and text plus 4 px above and 4 px below.
    return {room.left() + markSize + Theme::Space::sm + metrics.horizontalAdvance(text()),
            std::max(markSize, metrics.height()) + room.top() + room.bottom()};
}

QSize BrandRadio::minimumSizeHint() const {
    return sizeHint();
}

QRect BrandRadio::markRect() const {
    // Centred vertically; a 24 px row puts the mark's top at (24 - 16) / 2 = 4.
    return {focusRingRoom().left(), (height() - markSize) / 2, markSize, markSize};
}

QRectF BrandRadio::focusRingRect() const {
    // The ring's line is centred 2 + 0.75 = 2.75 px outside the mark, so its outer edge lies 3.5
    // px out, within the 4 px room.
    const qreal out = focusRingGap + focusRingWidth / 2;
    return QRectF(markRect()).adjusted(-out, -out, out, out);
}

bool BrandRadio::hitButton(const QPoint& position) const {
    // The whole row, label included, takes clicks, not just the mark.
    return rect().contains(position);
}

void BrandRadio::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF mark = markRect();
    const bool selected = isSelected();
    if (keyboardFocus_ && hasFocus()) {
        painter.setPen(QPen(Theme::accent, focusRingWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(focusRingRect());
    }
    // Insetting by half the pen width keeps the 1.5 px ring wholly inside the 16 px square.
    const qreal half = ringWidth / 2;
    painter.setPen(QPen(selected ? Theme::accent : Theme::inputBorder, ringWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(mark.adjusted(half, half, -half, -half));
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent);
        painter.drawEllipse(
            QRectF(mark.center().x() - dotSize / 2, mark.center().y() - dotSize / 2, dotSize, dotSize));
    }
    painter.setFont(font());
    painter.setPen(Theme::textBody);
    // right() is the last pixel inside the mark, hence the +1 before the sm gap.
    const QRect textArea = rect().adjusted(markRect().right() + 1 + Theme::Space::sm, 0, 0, 0);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void BrandRadio::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = showsKeyboardFocus(event->reason(), keyboardFocus_);
    QRadioButton::focusInEvent(event);
    update();
}

void BrandRadio::focusOutEvent(QFocusEvent* event) {
    // As in BrandButton, focus taken by another window or a popup keeps the keyboard flag.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        keyboardFocus_ = false;
    }
    QRadioButton::focusOutEvent(event);
    update();
}

}  // namespace kestrune
