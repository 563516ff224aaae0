/*
 * Supplies the wizard's look. The font builders start from the application's or the system's font
 * and override only size, weight and style. palette() maps the fixed colours onto every role, and
 * applyTo installs the style, that palette and a pixel-sized base font for the whole application.
 * One file-level flag holds whether animations run, and AnimationSwitch tells every listener when
 * it flips.
 */
#include "Design/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#include "Design/BrandStyle.h"
#include "Design/Transition.h"

namespace kestrune {

namespace {

// Read by everyone through animationsEnabled(); it starts on and changes only through
// setAnimationsEnabled.
bool animationsOn = true;

// The base size of text that no control sizes itself (toolkit widgets the screens use as they are).
constexpr int defaultTextPixelSize = 13;

}  // namespace

QFont Theme::font(int pixelSize, QFont::Weight weight) {
    // After applyTo this is the pixel-sized system general font, so the family carries over and
    // only size, weight and italic are replaced.
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setItalic(false);
    return font;
}

QFont Theme::monospacedFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}

QPalette Theme::palette() {
    QPalette palette;
    // setAll writes one colour into Active, Inactive and Disabled, so an unfocused window or a
    // disabled control gets the same colour unless a line below overrides it.
    const auto setAll = [&palette](QPalette::ColorRole role, const QColor& color) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, role, color);
        }
    };
    setAll(QPalette::Window, windowBackground);
    setAll(QPalette::WindowText, textPrimary);
    setAll(QPalette::Base, inputBackground);
    setAll(QPalette::AlternateBase, reportBackground);
    setAll(QPalette::ToolTipBase, cardBackground);
    setAll(QPalette::ToolTipText, textPrimary);
    setAll(QPalette::PlaceholderText, placeholder);
    setAll(QPalette::Text, textPrimary);
    setAll(QPalette::Button, secondaryButtonBackground);
    setAll(QPalette::ButtonText, secondaryButtonText);
    setAll(QPalette::BrightText, cardBackground);
    setAll(QPalette::Light, cardBackground);
    setAll(QPalette::Midlight, secondaryButtonBackground);
    setAll(QPalette::Mid, inputBorder);
    setAll(QPalette::Dark, textFaint);
    setAll(QPalette::Shadow, textMuted);
    setAll(QPalette::Highlight, accent);
    setAll(QPalette::HighlightedText, cardBackground);
    setAll(QPalette::Link, accent);
    setAll(QPalette::LinkVisited, accentPressed);
    // These come after every setAll call, so they replace only the Disabled entries; if they ran
    // first, setAll would overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, textFaint);
    palette.setColor(QPalette::Disabled, QPalette::Text, textFaint);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryButtonDisabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, inputDisabledBackground);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, textFaint);
    return palette;
}

void Theme::applyTo(QApplication& application) {
    Q_UNUSED(application);
    // The application owns the style from here on.
    QApplication::setStyle(new BrandStyle);
    QApplication::setPalette(palette());
    // Once set here, QGuiApplication::font() returns this font, which makes it the base that
    // Theme::font builds on.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(defaultTextPixelSize);
    QApplication::setFont(font);
}

void Theme::setAnimationsEnabled(bool enabled) {
    // A repeated value returns early, so AnimationSwitch::changed is emitted only on a real
    // switch.
    if (animationsOn == enabled) {
        return;
    }
    animationsOn = enabled;
    emit AnimationSwitch::instance().changed(enabled);
}

bool Theme::animationsEnabled() {
    return animationsOn;
}

}  // namespace kestrune
