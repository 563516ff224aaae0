#include "Design/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace kestrune {

namespace {

// The geometry is written for a unit square but built at `grid` times that size: the path operations
// flatten curves to a fixed tolerance, which would turn a circle of radius 0.46 into an octagon.
constexpr qreal grid = 1000;
constexpr qreal outerRadius = 0.46;
constexpr qreal hierarchicalOpacity = 0.35;

struct Layers {
    QPainterPath shape;  // the filled body of a ".fill" symbol; empty for line symbols
    QPainterPath glyph;  // what is drawn at full colour
};

qreal lineWidth(SymbolWeight weight) {
    return weight == SymbolWeight::semibold ? 0.115 : 0.085;
}

QPainterPath stroked(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap,
                     Qt::PenJoinStyle join = Qt::RoundJoin) {
    QPainterPathStroker stroker;
    stroker.setWidth(width * grid);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(join);
    return stroker.createStroke(path).simplified();
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& unitPoint : points) {
        const QPointF point = unitPoint * grid;
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    return path;
}

QPainterPath disc(qreal radius) {
    QPainterPath path;
    path.addEllipse(QPointF(0.5, 0.5) * grid, radius * grid, radius * grid);
    return path;
}

QPainterPath ring(qreal width) {
    return disc(outerRadius).subtracted(disc(outerRadius - width));
}

// The check and the cross that sit inside a disc or a seal.
QPainterPath innerCheck(qreal width) {
    return stroked(polyline({{0.30, 0.51}, {0.44, 0.65}, {0.70, 0.36}}), width);
}

QPainterPath innerCross(qreal width) {
    QPainterPath path = polyline({{0.35, 0.35}, {0.65, 0.65}});
    path.addPath(polyline({{0.65, 0.35}, {0.35, 0.65}}));
    return stroked(path, width);
}

// A scalloped seal: a star of gentle points whose outline is rounded by a round-joined stroke.
QPainterPath seal() {
    constexpr int points = 12;
    QPainterPath star;
    for (int i = 0; i < 2 * points; ++i) {
        const qreal angle = M_PI * i / points - M_PI / 2;
        const qreal radius = (i % 2 == 0) ? 0.425 : 0.375;
        const QPointF point = QPointF(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle)) * grid;
        if (i == 0) {
            star.moveTo(point);
        } else {
            star.lineTo(point);
        }
    }
    star.closeSubpath();
    return star.united(stroked(star, 0.09));
}

QPainterPath triangle() {
    QPainterPath body = polyline({{0.5, 0.13}, {0.91, 0.85}, {0.09, 0.85}});
    body.closeSubpath();
    return body.united(stroked(body, 0.12));
}

QPainterPath exclamation() {
    QPainterPath mark = stroked(polyline({{0.5, 0.39}, {0.5, 0.61}}), 0.1);
    QPainterPath dot;
    dot.addEllipse(QPointF(0.5, 0.74) * grid, 0.055 * grid, 0.055 * grid);
    return mark.united(dot);
}

// A tool drawn along the x axis from -0.5 to 0.5, then turned onto a diagonal about the centre.
QPainterPath turned(const QPainterPath& path, qreal degrees) {
    QTransform transform;
    transform.translate(0.5 * grid, 0.5 * grid);
    transform.rotate(degrees);
    transform.scale(grid, grid);
    return transform.map(path);
}

QPainterPath wrenchAndScrewdriver() {
    // Screwdriver: handle at the lower left, blade up to the upper right.
    QPainterPath screwdriver;
    screwdriver.addRoundedRect(QRectF(-0.52, -0.085, 0.36, 0.17), 0.06, 0.06);
    screwdriver.addRect(QRectF(-0.17, -0.035, 0.53, 0.07));
    screwdriver.addRoundedRect(QRectF(0.34, -0.05, 0.12, 0.1), 0.02, 0.02);
    screwdriver = turned(screwdriver, -45).simplified();

    // Wrench: an open jaw at the upper left, a rounded end at the lower right.
    QPainterPath head;
    head.addEllipse(QPointF(-0.36, 0), 0.17, 0.17);
    QPainterPath jaw;
    jaw.addRect(QRectF(-0.6, -0.055, 0.27, 0.11));
    QPainterPath handle;
    handle.addRoundedRect(QRectF(-0.26, -0.06, 0.74, 0.12), 0.06, 0.06);
    const QPainterPath wrench = turned(head, 45).subtracted(turned(jaw, 45)).united(turned(handle, 45));

    // A thin gap where the wrench's handle crosses the screwdriver keeps the two tools apart. The handle's
    // outline widened by the gap, rather than a stroke of the whole wrench: the same picture where the tools
    // meet, at a small part of the cost of stroking curves.
    QPainterPath gap;
    gap.addRoundedRect(QRectF(-0.30, -0.10, 0.82, 0.20), 0.10, 0.10);
    return screwdriver.subtracted(turned(gap, 45)).united(wrench);
}

Layers layersOf(const SymbolLook& look) {
    const qreal width = lineWidth(look.weight);
    const qreal innerWidth = look.weight == SymbolWeight::semibold ? 0.105 : 0.09;
    switch (look.symbol) {
        case Symbol::circle:
            return {{}, ring(width)};
        case Symbol::circleFill:
            return {disc(outerRadius), {}};
        case Symbol::checkmark:
            return {{}, stroked(polyline({{0.17, 0.53}, {0.40, 0.76}, {0.83, 0.27}}), width * 1.25)};
        case Symbol::checkmarkCircleFill:
            return {disc(outerRadius), innerCheck(innerWidth)};
        case Symbol::xmarkCircleFill:
            return {disc(outerRadius), innerCross(innerWidth)};
        case Symbol::minusCircle:
            return {{}, ring(width).united(stroked(polyline({{0.3, 0.5}, {0.7, 0.5}}), width))};
        case Symbol::slashCircle:
            return {{}, ring(width).united(stroked(polyline({{0.32, 0.68}, {0.68, 0.32}}), width))};
        case Symbol::checkmarkSealFill:
            return {seal(), innerCheck(innerWidth)};
        case Symbol::exclamationmarkTriangleFill:
            return {triangle(), exclamation()};
        case Symbol::wrenchAndScrewdriver:
            return {{}, wrenchAndScrewdriver()};
    }
    return {};
}

// What paintSymbol fills, prepared once per symbol and weight: the path operations behind them are costly,
// and every badge, chip and icon repaints often.
struct PreparedSymbol {
    QPainterPath body;  // the shape with the glyph cut out; empty for line symbols
    QPainterPath glyph;
    bool hasShape = false;
    bool hasGlyph = false;
};

const PreparedSymbol& prepared(const SymbolLook& look) {
    static std::mutex mutex;
    static std::map<std::pair<Symbol, SymbolWeight>, PreparedSymbol> cache;
    std::lock_guard lock(mutex);
    const auto key = std::pair{look.symbol, look.weight};
    if (const auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    const Layers layers = layersOf(look);
    PreparedSymbol result;
    result.hasShape = !layers.shape.isEmpty();
    result.hasGlyph = !layers.glyph.isEmpty();
    result.body = result.hasShape && result.hasGlyph ? layers.shape.subtracted(layers.glyph) : layers.shape;
    result.glyph = layers.glyph;
    // Entries are never removed, so references stay valid.
    return cache.emplace(key, std::move(result)).first->second;
}

}  // namespace

void paintSymbol(QPainter& painter, const QRectF& box, const SymbolLook& look) {
    qreal side = std::min(box.width(), box.height());
    if (look.scale == SymbolScale::small) {
        side *= 0.75;
    }
    if (side <= 0) {
        return;
    }
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const PreparedSymbol& layers = prepared(look);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(square.topLeft());
    painter.scale(side / grid, side / grid);
    if (layers.hasShape) {
        QColor bodyColor = look.color;
        if (look.rendering == SymbolRendering::hierarchical && layers.hasGlyph) {
            bodyColor.setAlphaF(float(look.color.alphaF() * hierarchicalOpacity));
        }
        painter.fillPath(layers.body, bodyColor);
        if (look.rendering == SymbolRendering::hierarchical) {
            painter.fillPath(layers.glyph, look.color);
        }
    } else {
        painter.fillPath(layers.glyph, look.color);
    }
    painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& box, int phase, const QColor& color) {
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center());
    painter.scale(side, side);
    QPen pen(color, 0.085, Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < spinnerPhases; ++spoke) {
        // The head is the spoke at `phase`; the ones behind it fade.
        const int behind = ((phase - spoke) % spinnerPhases + spinnerPhases) % spinnerPhases;
        QColor spokeColor = color;
        spokeColor.setAlphaF(float(color.alphaF() * (1.0 - 0.8 * behind / (spinnerPhases - 1))));
        pen.setColor(spokeColor);
        painter.setPen(pen);
        const qreal angle = 2 * M_PI * spoke / spinnerPhases - M_PI / 2;
        const QPointF direction(std::cos(angle), std::sin(angle));
        painter.drawLine(direction * 0.24, direction * 0.44);
    }
    painter.restore();
}

QPixmap symbolPixmap(const SymbolLook& look, int logicalSize, qreal devicePixelRatio) {
    const int pixels = std::max(1, qCeil(logicalSize * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSymbol(painter, QRectF(0, 0, logicalSize, logicalSize), look);
    painter.end();
    return pixmap;
}

SymbolView::SymbolView(const SymbolLook& look, int size, QWidget* parent)
    : QWidget(parent), look_(look), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setLook(const SymbolLook& look) {
    if (look == look_) {
        return;
    }
    look_ = look;
    update();
}

QSize SymbolView::sizeHint() const {
    return {size_, size_};
}

QSize SymbolView::minimumSizeHint() const {
    return sizeHint();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, rect(), look_);
}

}  // namespace kestrune
