/*
 * Paints a rounded track with an accent-coloured filled part whose width follows the stored
 * fraction. setFraction normalises its input and repaints only when the value changes.
 */
#include "Features/Install/ProgressBarView.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {
// The track: the same quiet grey as the console's frame.
constexpr QColor kTrack{229, 231, 235};
}  // namespace

ProgressBarView::ProgressBarView(QWidget* parent) : QWidget(parent) {
    setObjectName("progressBar");
    setAccessibleName(QStringLiteral("安装进度"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressBarView::setFraction(double fraction) {
    // NaN and infinity become 0, and other values are clamped: 1.3 becomes 1.0 and -0.2 becomes 0.
    fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    if (fraction == fraction_) {
        return;
    }
    fraction_ = fraction;
    // The accessible description is the rounded percentage; for example, 0.375 gives "38%".
    setAccessibleDescription(QStringLiteral("%1%").arg(qRound(fraction_ * 100)));
    update();
}

QSize ProgressBarView::sizeHint() const {
    return {200, barHeight};
}

QSize ProgressBarView::minimumSizeHint() const {
    return {barHeight * 2, barHeight};
}

void ProgressBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - barHeight) / 2.0, width(), barHeight);
    const qreal radius = barHeight / 2.0;
    fillRounded(painter, track, radius, kTrack);
    if (fraction_ > 0) {
        QRectF done = track;
        // The filled part is at least as wide as the bar is high, so a tiny share still draws full
        // round ends. For example, 1% of 300 px is 3 px, which is drawn as 6 px.
        done.setWidth(std::max(track.height(), track.width() * fraction_));
        fillRounded(painter, done, radius, Theme::accent);
    }
}

}  // namespace kestrune
