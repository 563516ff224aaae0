#pragma once
#include <QMargins>
#include <QRadioButton>

#include <functional>

namespace kestrune {

// One radio row: a 16 × 16 mark (a ring 1.5 px inside its edge, `accent` when selected and `inputBorder`
// otherwise, with an 8 × 8 `accent` dot when selected), a gap of Theme::Space::sm and the label in 14 px
// `textBody`. A click anywhere on the row, or Space while it has the focus, calls `action` once and does
// nothing else: the owner decides the selection and passes it back with setSelected. There is no disabled
// look. Assistive technology sees a radio button, checked while selected.
//
// Focused by the keyboard, it draws a 1.5 px `accent` circle 2 px outside the mark. The room for it lies
// inside the radio's own rectangle, around the mark; layouts line the radio up by the rectangle without that
// room (the toolkit's radio button already asks the style for it), so focus moves nothing and the mark sits
// where a radio without the room would. The room reaches beyond the radio's layout rectangle to the left, so
// its parent has to lend it (LayoutRoom) when the radio starts a row.
class BrandRadio final : public QRadioButton {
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
    // The focus ring's circle (the middle of its line).
    QRectF focusRingRect() const;

    static constexpr int markSize = 16;
    static constexpr qreal focusRingGap = 2;
    static constexpr qreal focusRingWidth = 1.5;
    // Around the mark, to the left, above and below: the ring with its antialiased edge.
    static QMargins focusRingRoom();

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    std::function<void()> action_;
    bool selected_;
    bool keyboardFocus_ = false;
};

}  // namespace kestrune
