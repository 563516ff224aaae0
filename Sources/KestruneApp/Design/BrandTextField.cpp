/*
 * Draws an input frame beneath a QLineEdit whose own background is transparent. The paint event
 * fills the rounded background, strokes the border and draws the placeholder, then lets QLineEdit
 * draw the text, selection and cursor on top. A Transition eases a focus amount between 0 and 1 on
 * focus changes, and the border colour and width are read from it on every paint. Input method
 * preedit is tracked so the placeholder stays hidden while text is being composed. The two
 * subclasses only set their object names, and the secure one adds its masking settings.
 */
#include "Design/BrandTextField.h"

#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>

#include "Design/Shapes.h"
#include "Design/Theme.h"
#include "Design/Transition.h"

namespace kestrune {

namespace {

// QLineEdit keeps this many pixels between its text rectangle and the text itself.
constexpr int lineEditInnerMargin = 2;

// Linear blend of each channel: amount 0 gives from, 1 gives to. Alpha is not blended, so the
// result is always opaque.
QColor mix(const QColor& from, const QColor& to, qreal amount) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * amount),
                            float(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            float(from.blueF() + (to.blueF() - from.blueF()) * amount));
}

}  // namespace

BrandInputField::BrandInputField(const QString& placeholder, QWidget* parent)
    : QLineEdit(parent), placeholder_(placeholder) {
    // Starts unfocused at 0 and repaints on every step, so paintEvent always reads the value of
    // the moment.
    focus_ = new Transition(
        0.0, [this] { update(); }, this);
    setFrame(false);
    setFont(Theme::font(13));
    // QLineEdit adds its own 2 px, so 12 + 2 puts the text at 14 px, the same inset as the
    // placeholder.
    setTextMargins(horizontalPadding - lineEditInnerMargin, verticalPadding,
                   horizontalPadding - lineEditInnerMargin, verticalPadding);
    QPalette colors = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colors.setColor(group, QPalette::Base, Qt::transparent);  // the frame paints the background
        colors.setColor(group, QPalette::Text,
                        group == QPalette::Disabled ? Theme::textFaint : Theme::textPrimary);
        colors.setColor(group, QPalette::Highlight, Theme::accent);
        colors.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    setPalette(colors);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(placeholder);
}

void BrandInputField::setPlaceholder(const QString& placeholder) {
    if (placeholder_ == placeholder) {
        return;
    }
    // The name follows the placeholder only while it still equals the old one, so a label text the
    // screen has set is kept.
    if (accessibleName() == placeholder_) {
        setAccessibleName(placeholder);
    }
    placeholder_ = placeholder;
    update();
}

void BrandInputField::setBoundText(const QString& text) {
    if (this->text() != text) {
        setText(text);
    }
}

bool BrandInputField::isPlaceholderShown() const {
    return text().isEmpty() && !composing_;
}

qreal BrandInputField::focusAmount() const {
    return focus_->value().toReal();
}

QColor BrandInputField::borderColor() const {
    return mix(Theme::inputBorder, Theme::inputBorderFocus, focusAmount());
}

qreal BrandInputField::borderWidth() const {
    // Width runs from 1.0 px to 1.5 px; halfway through the transition, at 0.5, it is 1.25 px.
    return 1.0 + 0.5 * focusAmount();
}

QSize BrandInputField::sizeHint() const {
    const QFontMetrics metrics(font());
    // Only the height is fixed: the font's line height plus 9 px above and below. The width is
    // QLineEdit's own.
    return {QLineEdit::sizeHint().width(), metrics.height() + 2 * verticalPadding};
}

QSize BrandInputField::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    // At the least there is room for the padding on both sides and four 'x' widths of text.
    return {2 * horizontalPadding + metrics.horizontalAdvance(QLatin1Char('x')) * 4,
            metrics.height() + 2 * verticalPadding};
}

QRect BrandInputField::placeholderRect() const {
    return rect().adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
}

void BrandInputField::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        const QRectF bounds = rect();
        fillRounded(painter, bounds, Theme::Radius::control,
                    isEnabled() ? Theme::inputBackground : Theme::inputDisabledBackground);
        strokeInside(painter, bounds, Theme::Radius::control, borderColor(), borderWidth());
        if (isPlaceholderShown() && !placeholder_.isEmpty()) {
            const QRect area = placeholderRect();
            painter.setFont(font());
            painter.setPen(Theme::placeholder);
            painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             fontMetrics().elidedText(placeholder_, Qt::ElideRight, area.width()));
        }
    }
    // The text, the selection and the cursor, over a transparent panel.
    QLineEdit::paintEvent(event);
}

void BrandInputField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BrandInputField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    focused_ = true;
    focus_->animateTo(1.0, focusTransitionMs);
}

void BrandInputField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    focused_ = false;
    focus_->animateTo(0.0, focusTransitionMs);
}

void BrandInputField::inputMethodEvent(QInputMethodEvent* event) {
    QLineEdit::inputMethodEvent(event);
    // A non-empty preedit means composition is in progress; the field repaints only when that
    // state flips, which shows or hides the placeholder.
    const bool composing = !event->preeditString().isEmpty();
    if (composing != composing_) {
        composing_ = composing;
        update();
    }
}

void BrandInputField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    // The background colour depends on whether the field is enabled, so a change to that state
    // needs a repaint.
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
}

BrandTextField::BrandTextField(const QString& placeholder, QWidget* parent)
    : BrandInputField(placeholder, parent) {
    setObjectName(QStringLiteral("brandTextField"));
}

BrandSecureField::BrandSecureField(const QString& placeholder, QWidget* parent)
    : BrandInputField(placeholder, parent) {
    setObjectName(QStringLiteral("brandSecureField"));
    setEchoMode(QLineEdit::Password);
    // Besides hiding the text, these hints ask input methods not to predict, remember or
    // capitalise it.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                        Qt::ImhNoAutoUppercase);
    setDragEnabled(false);
}

}  // namespace kestrune
