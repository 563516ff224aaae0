#pragma once
#include <QAbstractButton>

#include <functional>

namespace kestrune {

// One radio row: a 16 × 16 mark (a ring 1.5 px inside its edge, `accent` when selected and `inputBorder`
// otherwise, with an 8 × 8 `accent` dot when selected), a gap of Theme::Space::sm and the label in 14 px
// `textBody`. A click anywhere on the row, or Space while it has the focus, calls `action` once and does
// nothing else: the owner decides the selection and passes it back with setSelected. There is no disabled
// look. Assistive technology sees a radio button, checked while selected.
class BrandRadio final : public QAbstractButton {
    Q_OBJECT
public:
    BrandRadio(const QString& label, bool isSelected, std::function<void()> action,
               QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The mark's square within the row.
    QRect markRect() const;

    static constexpr int markSize = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::function<void()> action_;
    bool selected_;
    bool keyboardFocus_ = false;
};

}  // namespace kestrune
