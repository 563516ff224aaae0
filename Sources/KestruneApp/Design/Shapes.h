#pragma once
#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace kestrune {

// A rounded rectangle with smoothed ("continuous") corners: each corner is one cubic curve that starts
// further along the edge than a circular arc would and bends in gradually, with about the same inset at
// the diagonal as a circular corner of `radius`.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// Fills `rect` as a continuous rounded rectangle.
void fillRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color);

// Strokes a line of `width` that lies wholly inside the edge of the rounded rectangle `rect`, so the shape's
// outer size never depends on the line's width.
void strokeInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& color, qreal width);

}  // namespace kestrune
