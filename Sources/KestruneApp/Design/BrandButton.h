#pragma once
#include <QColor>
#include <QPushButton>

namespace kestrune {

class Transition;

// What the two button styles share: a body sized to the label plus padding, a rounded hit area, pointer
// hover tracking, the eased fill transitions (0.12 s for hover, 0.08 s for press) and a focus ring shown
// only while the focus came from the keyboard. The subclasses decide the colours and the label font.
class BrandButton : public QPushButton {
    Q_OBJECT
public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool isHovering() const { return hovering_; }
    // The fill on screen now; during a transition it lies between the old and the new targetFill().
    QColor currentFill() const;
    QColor targetFill() const { return fillFor(isEnabled(), isDown(), hovering_); }

    static constexpr int hoverTransitionMs = 120;
    static constexpr int pressTransitionMs = 80;

protected:
    BrandButton(const QString& title, int horizontalPadding, int verticalPadding, QWidget* parent);

    // Each subclass calls this at the end of its constructor: the first fill is the resting one, and the
    // first change eases from there.
    void settle();

    virtual QColor fillFor(bool enabled, bool pressed, bool hovered) const = 0;
    virtual QColor labelColor(bool enabled) const = 0;
    // The border drawn inside the edge over the fill, or none when `width` is 0.
    virtual void border(bool keyboardFocus, QColor& color, qreal& width) const = 0;
    virtual bool ringOnFocus() const = 0;

    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void syncFill();

    int horizontalPadding_;
    int verticalPadding_;
    bool hovering_ = false;
    bool shownPressed_ = false;
    bool keyboardFocus_ = false;
    Transition* fill_ = nullptr;
};

}  // namespace kestrune
