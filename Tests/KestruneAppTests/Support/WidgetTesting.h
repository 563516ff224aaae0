#pragma once
// Helpers for widget tests: showing a window with the keyboard focus, and pixel samples of what widgets draw.
// Gui only: never part of the Qt-free test support.
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <optional>

namespace kestrune::testing {

// Shows `window` and makes it the active window, so setFocus() really moves the keyboard focus.
inline bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

// What `widget` draws (with its children), at one image pixel per logical pixel.
inline QImage renderOf(QWidget& widget) {
    QApplication::processEvents();
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    return image;
}

// The pixel at `point` of `target`, as drawn inside `root` (so a transparent widget shows what lies under
// it).
inline QColor pixelIn(QWidget& root, const QWidget& target, QPoint point) {
    return renderOf(root).pixelColor(target.mapTo(&root, point));
}

inline QColor pixelAt(QWidget& widget, QPoint point) {
    return renderOf(widget).pixelColor(point);
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

inline int countPixels(const QImage& image, const QRect& area,
                       const std::function<bool(const QColor&)>& test) {
    int count = 0;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            count += test(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return count;
}

inline int countNear(const QImage& image, const QRect& area, const QColor& color, int tolerance = 2) {
    return countPixels(image, area, [&](const QColor& pixel) { return near(pixel, color, tolerance); });
}

// The leftmost column in `area` holding a pixel that differs from `background`, if any.
inline std::optional<int> firstInkColumn(const QImage& image, const QRect& area, const QColor& background,
                                         int tolerance = 24) {
    const QRect bounded = area.intersected(image.rect());
    for (int x = bounded.left(); x <= bounded.right(); ++x) {
        for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
            if (!near(image.pixelColor(x, y), background, tolerance)) {
                return x;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::testing
