#include "Design/BrandCard.h"

#include <QImage>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "Design/Shapes.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {

// The shadow is drawn in nine pieces from one small blurred rounded square, so a card of any size costs
// the same to paint and nothing is blurred again on resize. Logical pixels:
constexpr int blurRoom = 15;     // beyond the shape: three standard deviations of the blur
constexpr int cornerPiece = 18;  // covers the continuous corner of radius 12
constexpr int patchShape = 2 * cornerPiece + 2;
constexpr int patchSize = patchShape + 2 * blurRoom;

// One horizontal and one vertical running-sum pass of a box blur over an 8-bit alpha image.
void boxBlur(QImage& image, int radius) {
    const int width = image.width();
    const int height = image.height();
    const int window = 2 * radius + 1;
    std::vector<int> line(std::max(width, height));
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        int sum = 0;
        for (int x = -radius; x <= radius; ++x) {
            sum += (x >= 0 && x < width) ? row[x] : 0;
        }
        for (int x = 0; x < width; ++x) {
            line[x] = sum / window;
            const int leaving = x - radius;
            const int entering = x + radius + 1;
            sum += (entering < width ? row[entering] : 0) - (leaving >= 0 ? row[leaving] : 0);
        }
        for (int x = 0; x < width; ++x) {
            row[x] = uchar(line[x]);
        }
    }
    for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int y = -radius; y <= radius; ++y) {
            sum += (y >= 0 && y < height) ? image.scanLine(y)[x] : 0;
        }
        for (int y = 0; y < height; ++y) {
            line[y] = sum / window;
            const int leaving = y - radius;
            const int entering = y + radius + 1;
            sum += (entering < height ? image.scanLine(entering)[x] : 0) -
                   (leaving >= 0 ? image.scanLine(leaving)[x] : 0);
        }
        for (int y = 0; y < height; ++y) {
            image.scanLine(y)[x] = uchar(line[y]);
        }
    }
}

// The blurred shadow of a rounded square, in the shadow colour, at a device pixel ratio.
const QImage& shadowPatch(qreal devicePixelRatio) {
    static std::map<qreal, QImage> patches;  // the UI thread only
    const auto found = patches.find(devicePixelRatio);
    if (found != patches.end()) {
        return found->second;
    }
    const int pixels = int(std::ceil(patchSize * devicePixelRatio));
    QImage alpha(pixels, pixels, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.scale(devicePixelRatio, devicePixelRatio);
        fillRounded(painter, QRectF(blurRoom, blurRoom, patchShape, patchShape), Theme::Radius::card,
                    Qt::black);
    }
    // A blur "radius" of r reads as a Gaussian of standard deviation r / 2; three box passes approximate it.
    const qreal sigma = Theme::Shadow::cardRadius / 2.0 * devicePixelRatio;
    const int boxRadius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(alpha, boxRadius);
    }
    QImage shadow(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    const QColor color = Theme::Shadow::cardColor;
    for (int y = 0; y < pixels; ++y) {
        const uchar* source = alpha.constScanLine(y);
        auto* target = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < pixels; ++x) {
            const int a = source[x] * color.alpha() / 255;
            target[x] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
        }
    }
    return patches.emplace(devicePixelRatio, std::move(shadow)).first->second;
}

void paintBlurredShape(QPainter& painter, const QRectF& shape, qreal devicePixelRatio) {
    const QImage& patch = shadowPatch(devicePixelRatio);
    const qreal cornerX = std::min<qreal>(cornerPiece, shape.width() / 2);
    const qreal cornerY = std::min<qreal>(cornerPiece, shape.height() / 2);
    // Column and row edges in the target and in the patch (logical pixels).
    const qreal tx[4] = {shape.left() - blurRoom, shape.left() + cornerX, shape.right() - cornerX,
                         shape.right() + blurRoom};
    const qreal ty[4] = {shape.top() - blurRoom, shape.top() + cornerY, shape.bottom() - cornerY,
                         shape.bottom() + blurRoom};
    const qreal sx[4] = {0, blurRoom + cornerX, patchSize - blurRoom - cornerX, patchSize};
    const qreal sy[4] = {0, blurRoom + cornerY, patchSize - blurRoom - cornerY, patchSize};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF target(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1]));
            const QRectF source(QPointF(sx[column], sy[row]) * devicePixelRatio,
                                QPointF(sx[column + 1], sy[row + 1]) * devicePixelRatio);
            if (target.width() > 0 && target.height() > 0) {
                painter.drawImage(target, patch, source);
            }
        }
    }
}

}  // namespace

BrandCard::BrandCard(int horizontalPadding, int verticalPadding, QWidget* parent)
    : QFrame(parent), layout_(new QVBoxLayout(this)) {
    // Re-reads the layout rectangle from the style now that the object is a card.
    setFrameStyle(QFrame::NoFrame);
    setObjectName(QStringLiteral("brandCard"));
    const QMargins shadow = shadowMargins();
    layout_->setContentsMargins(shadow.left() + horizontalPadding, shadow.top() + verticalPadding,
                                shadow.right() + horizontalPadding, shadow.bottom() + verticalPadding);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void BrandCard::setContent(QWidget* content) {
    if (content == content_) {
        return;
    }
    delete content_;
    content_ = content;
    if (content_ != nullptr) {
        layout_->addWidget(content_);
    }
}

QMargins BrandCard::shadowMargins() {
    using S = Theme::Shadow;
    return {S::cardRadius - S::cardX, S::cardRadius - S::cardY, S::cardRadius + S::cardX,
            S::cardRadius + S::cardY};
}

QRect BrandCard::surfaceRect() const {
    return rect().marginsRemoved(shadowMargins());
}

void BrandCard::paintShadow(QPainter& painter, const QRectF& surface, qreal devicePixelRatio) {
    paintBlurredShape(painter, surface.translated(Theme::Shadow::cardX, Theme::Shadow::cardY),
                      devicePixelRatio);
}

void BrandCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF surface = surfaceRect();
    paintShadow(painter, surface, devicePixelRatioF());
    fillRounded(painter, surface, Theme::Radius::card, Theme::cardBackground);
}

LayoutRoom::LayoutRoom(QMargins room, QWidget* parent) : QFrame(parent), room_(room) {
    // Makes the frame ask the style for its layout rectangle again, now that the room is known.
    setFrameStyle(QFrame::NoFrame);
}

ShadowRoom::ShadowRoom(QWidget* parent) : LayoutRoom(BrandCard::shadowMargins(), parent) {}

}  // namespace kestrune
