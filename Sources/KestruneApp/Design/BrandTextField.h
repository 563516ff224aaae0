#pragma once
#include <QColor>
#include <QLineEdit>

namespace kestrune {

class Transition;

// The input frame both fields share: padding 14 × 9, a rounded background (white, or the disabled grey),
// and a border inside the edge that eases from 1 px `inputBorder` to 1.5 px `inputBorderFocus` while the
// field has the keyboard focus, so neither the outer size nor the text moves. The placeholder is painted
// behind the text, in the placeholder colour, only while the field is empty and no input method is composing.
//
// Binding: the owner listens to textEdited (user edits only) and shows its own value with setBoundText,
// which leaves the field (cursor, selection, undo) alone when it already shows that text. Return and Enter
// trigger nothing here and are left unaccepted, so the window's default action still gets them.
//
// The accessible name is the placeholder until the screen gives the field its label's text.
class BrandInputField : public QLineEdit {
    Q_OBJECT
public:
    const QString& placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);
    void setBoundText(const QString& text);

    bool isPlaceholderShown() const;
    bool isFocusedLook() const { return focused_; }
    // The border on screen now (mid-transition values between the two looks).
    QColor borderColor() const;
    qreal borderWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 9;
    static constexpr int focusTransitionMs = 120;

protected:
    BrandInputField(const QString& placeholder, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    qreal focusAmount() const;
    QRect placeholderRect() const;

    QString placeholder_;
    bool focused_ = false;
    bool composing_ = false;
    Transition* focus_ = nullptr;
};

// A single-line text field in the input frame, named "brandTextField" until the screen names it.
class BrandTextField final : public BrandInputField {
    Q_OBJECT
public:
    explicit BrandTextField(const QString& placeholder, QWidget* parent = nullptr);
};

// A masked field in the input frame, named "brandSecureField" until the screen names it: the text is never
// shown, copied or dragged out, and input methods are told it is sensitive.
class BrandSecureField final : public BrandInputField {
    Q_OBJECT
public:
    explicit BrandSecureField(const QString& placeholder, QWidget* parent = nullptr);
};

}  // namespace kestrune
