// Draws Resources/site/logo.png: a terminal prompt on a rounded accent square. Our own artwork, drawn once
// and committed; run `cmake --build <dir> --target kestrune_draw_logo` and then the program with the output
// path when the logo changes.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);

    constexpr int size = 256;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient fill(0, 0, size, size);
    fill.setColorAt(0, QColor(0x3B, 0x82, 0xF6));
    fill.setColorAt(1, QColor(0x1E, 0x40, 0xAF));
    QPainterPath square;
    square.addRoundedRect(QRectF(8, 8, size - 16, size - 16), 56, 56);
    painter.fillPath(square, fill);

    QPen stroke(Qt::white, 22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(stroke);
    const QPointF chevron[] = {{72, 82}, {124, 128}, {72, 174}};
    painter.drawPolyline(chevron, 3);
    painter.drawLine(QPointF(140, 174), QPointF(190, 174));
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
