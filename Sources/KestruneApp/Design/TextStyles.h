#pragma once
#include <QColor>
#include <QFont>
#include <QLabel>

namespace kestrune {

// A label in one of the wizard's text styles. Its text is always plain text: outside text (events,
// service answers, site values) shows literally and is never read as markup. The colour is the same in
// every state, so a disabled parent does not grey it.
class BrandLabel : public QLabel {
    Q_OBJECT
public:
    // `wraps`: breaks into as many lines as the width needs and always asks for its full height.
    BrandLabel(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
               bool wraps = false, QWidget* parent = nullptr);

    QColor textColor() const { return color_; }
    void setTextColor(const QColor& color);

private:
    QColor color_;
};

// 14 px semibold, textBody.
class SectionHeader final : public BrandLabel {
    Q_OBJECT
public:
    explicit SectionHeader(const QString& text, QWidget* parent = nullptr);
};

// 13 px medium, textBody.
class FieldLabel final : public BrandLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& text, QWidget* parent = nullptr);
};

// 20 px bold, textPrimary.
class CardTitle final : public BrandLabel {
    Q_OBJECT
public:
    explicit CardTitle(const QString& text, QWidget* parent = nullptr);
};

// 13 px regular, textMuted, wrapping to the width it is given and never cut short (height for width).
class CardSubtitle final : public BrandLabel {
    Q_OBJECT
public:
    explicit CardSubtitle(const QString& text, QWidget* parent = nullptr);
};

}  // namespace kestrune
