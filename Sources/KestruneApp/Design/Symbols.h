#pragma once
#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace kestrune {

// The icons of the wizard, drawn with QPainter from simple geometry: no icon artwork of any platform or
// icon set is used.
enum class Symbol {
    circle,
    circleFill,
    checkmark,
    checkmarkCircleFill,
    xmarkCircleFill,
    minusCircle,
    slashCircle,
    checkmarkSealFill,
    exclamationmarkTriangleFill,
    wrenchAndScrewdriver,
};

// monochrome: one colour; a filled shape has its glyph cut out. hierarchical: the filled shape in the
// same colour at about 35 % opacity under the glyph at full colour.
enum class SymbolRendering { monochrome, hierarchical };
enum class SymbolWeight { regular, semibold };
// small draws the symbol at three quarters of its box, centred.
enum class SymbolScale { small, medium };

struct SymbolLook {
    Symbol symbol = Symbol::circle;
    QColor color;
    SymbolRendering rendering = SymbolRendering::monochrome;
    SymbolWeight weight = SymbolWeight::regular;
    SymbolScale scale = SymbolScale::medium;

    bool operator==(const SymbolLook&) const = default;
};

// Draws the symbol into the largest square centred in `box`.
void paintSymbol(QPainter& painter, const QRectF& box, const SymbolLook& look);
// An indeterminate spinner, frame `phase` of spinnerPhases (0 draws the head at twelve o'clock).
void paintSpinner(QPainter& painter, const QRectF& box, int phase, const QColor& color);
inline constexpr int spinnerPhases = 12;

// The symbol as a pixmap of `logicalSize` logical pixels, sharp at `devicePixelRatio` (for toolbar icons).
QPixmap symbolPixmap(const SymbolLook& look, int logicalSize, qreal devicePixelRatio);

// One symbol as a widget, drawn at the size it is given (its size hint is `size` square).
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(const SymbolLook& look, int size = 16, QWidget* parent = nullptr);

    const SymbolLook& look() const { return look_; }
    void setLook(const SymbolLook& look);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SymbolLook look_;
    int size_;
};

}  // namespace kestrune
