/*
 * Draws a checkable header (a chevron and the label) and uses its checked state to show or hide a
 * content widget and a spacer below it. The header's checked state is the group's only expansion
 * state. A click toggles it, and toggled calls setExpanded; a direct setExpanded call also updates
 * the header. The header paints a focus ring only when the focus logic reports keyboard focus.
 */
#include "Features/Install/DisclosureGroup.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Design/KeyboardFocus.h"
#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {
constexpr int kChevronBox = 12;
constexpr int kGap = 6;
}  // namespace

DisclosureHeader::DisclosureHeader(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::font(13, QFont::Medium));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize DisclosureHeader::sizeHint() const {
    const QFontMetrics metrics(font());
    // Width is the chevron box, the gap, the text advance and 4 px of slack. For example, a 52 px
    // label gives 12 + 6 + 52 + 4 = 74 px.
    return {kChevronBox + kGap + metrics.horizontalAdvance(text()) + 4,
            std::max(metrics.height(), kChevronBox) + 4};
}

void DisclosureHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, (height() - kChevronBox) / 2.0, kChevronBox, kChevronBox);
    QPen pen(Theme::textMuted, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const QPointF c = box.center();
    // r is 2.64 px. The open chevron spans about ±3.7 px across and ±1.85 px up and down from the
    // box centre, and the closed one is the same shape turned to point right.
    const qreal r = kChevronBox * 0.22;
    QPainterPath chevron;
    if (isChecked()) {
        chevron.moveTo(c.x() - r * 1.4, c.y() - r * 0.7);
        chevron.lineTo(c.x(), c.y() + r * 0.7);
        chevron.lineTo(c.x() + r * 1.4, c.y() - r * 0.7);
    } else {
        chevron.moveTo(c.x() - r * 0.7, c.y() - r * 1.4);
        chevron.lineTo(c.x() + r * 0.7, c.y());
        chevron.lineTo(c.x() - r * 0.7, c.y() + r * 1.4);
    }
    painter.drawPath(chevron);

    painter.setPen(Theme::textBody);
    painter.setFont(font());
    // The text starts 18 px in, just past the chevron box and the gap.
    const QRect textRect(kChevronBox + kGap, 0, width() - kChevronBox - kGap, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    if (keyboardFocus_) {
        strokeInside(painter, QRectF(rect()), 4, Theme::inputBorderFocus, 1.5);
    }
}

void DisclosureHeader::focusInEvent(QFocusEvent* event) {
    // Whether the ring shows depends on the focus reason and the previous flag. The update after
    // the base call repaints so the change is visible.
    keyboardFocus_ = showsKeyboardFocus(event->reason(), keyboardFocus_);
    QAbstractButton::focusInEvent(event);
    update();
}

void DisclosureHeader::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

DisclosureGroup::DisclosureGroup(const QString& label, QWidget* content, int spacing, QWidget* parent)
    : QWidget(parent), header_(new DisclosureHeader(label)), content_(content), spacer_(new QWidget) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_, 0, Qt::AlignLeft);
    spacer_->setFixedHeight(spacing);
    column->addWidget(spacer_);
    column->addWidget(content_);
    connect(header_, &QAbstractButton::toggled, this, [this](bool expanded) { setExpanded(expanded); });
    setExpanded(false);
}

bool DisclosureGroup::isExpanded() const {
    return header_->isChecked();
}

void DisclosureGroup::setExpanded(bool expanded) {
    // setChecked emits toggled, which re-enters setExpanded. This guard makes that nested call
    // skip setChecked and only set visibility, so the recursion ends.
    if (header_->isChecked() != expanded) {
        header_->setChecked(expanded);
    }
    spacer_->setVisible(expanded);
    content_->setVisible(expanded);
}

}  // namespace kestrune
