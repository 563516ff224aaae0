#pragma once
#include <QFrame>
#include <QMargins>

class QPainter;
class QVBoxLayout;

namespace kestrune {

// The white rounded card (radius Theme::Radius::card) with its soft shadow (Theme::Shadow). The content is
// stretched to the card's width and kept at its leading edge; the paddings are the caller's, with no
// defaults.
//
// The shadow falls into a margin of the widget outside the card's surface. Under the application's style
// (Theme::applyTo) layouts align the surface, not that margin, so a card lines up with its neighbours
// exactly as a card without a shadow would, and its shadow draws over the layout's spacing. The margin is
// clipped by the parent, so keep a card at least shadowMargins() away from its parent's edges.
class BrandCard : public QFrame {
    Q_OBJECT
public:
    BrandCard(int horizontalPadding, int verticalPadding, QWidget* parent = nullptr);

    // Puts `content` on the card (the card takes ownership) and deletes what was there before.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    // The part of the widget outside the surface that the shadow may cover.
    static QMargins shadowMargins();
    QRect surfaceRect() const;
    // Paints the shadow a card with this surface casts (for a card whose own margin is cut away by a
    // scrolling viewport).
    static void paintShadow(QPainter& painter, const QRectF& surface, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

// A container that lends its margins to what its children draw beyond their layout rectangles (a card's
// shadow, a radio's focus ring). Layouts line it up by the rectangle inside room(); give its own layout those
// margins, and a child lines up with the container's neighbours while what it draws outside still fits. A
// layout never places a widget beyond its parent's top left corner, so the room has to come from a parent.
class LayoutRoom : public QFrame {
    Q_OBJECT
public:
    explicit LayoutRoom(QMargins room, QWidget* parent = nullptr);
    QMargins room() const { return room_; }

private:
    QMargins room_;
};

// The room of the cards' shadows, BrandCard::shadowMargins().
class ShadowRoom : public LayoutRoom {
    Q_OBJECT
public:
    explicit ShadowRoom(QWidget* parent = nullptr);
};

}  // namespace kestrune
