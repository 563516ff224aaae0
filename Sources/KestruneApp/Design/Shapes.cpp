/*
 * Builds the smoothed rounded-rectangle path and two painting helpers on it. fillRounded fills the
 * path; strokeInside shrinks both the rectangle and the radius by half the pen width before
 * stroking.
 */
#include "Design/Shapes.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kestrune {

namespace {

// Where the corner curve leaves the edge, and where its two inner control points sit, as multiples of
// the radius measured from the corner. 1 and 0.4477 would give a circular arc.
constexpr qreal edgeReach = 1.4;
constexpr qreal controlReach = 0.33;

}  // namespace

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    // The curve leaves the edge at 1.4 times the radius, capped at half the shorter side so
    // opposite corners never cross. For example, radius 10 on a 20 × 100 rect gives min(14, 10,
    // 50) = 10.
    const qreal reach = std::min({radius * edgeReach, rect.width() / 2, rect.height() / 2});
    if (reach <= 0) {
        path.addRect(rect);
        return path;
    }
    // Keeps the 0.33 : 1.4 ratio even when reach was capped, so reach 14 gives control 3.3.
    const qreal control = reach * (controlReach / edgeReach);
    const qreal l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r - control, t, r, t + control, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b - control, r - control, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + control, b, l, b - control, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + control, l + control, t, l + reach, t);
    path.closeSubpath();
    return path;
}

void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(continuousRoundedRect(rect, radius), color);
    painter.restore();
}

void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width) {
    if (width <= 0) {
        return;
    }
    const qreal half = width / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen centred on an edge inset by half its width spans exactly from rect's edge inward. The
    // radius shrinks by the same half, floored at 0.
    painter.drawPath(
        continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max<qreal>(0, radius - half)));
    painter.restore();
}

}  // namespace kestrune
