#pragma once
#include <QColor>
#include <QFont>
#include <QPalette>

class QApplication;

namespace kestrune {

// The wizard's fixed light look. Colours never follow the desktop's light or dark appearance; lengths are
// logical pixels and fonts are sized in pixels, so the window looks the same on every screen and platform.
// Several names share a value on purpose: each use names its role.
struct Theme {
    static constexpr QColor windowBackground{240, 242, 245};
    static constexpr QColor cardBackground{255, 255, 255};
    static constexpr QColor accent{37, 99, 235};
    static constexpr QColor accentHover{29, 78, 216};
    static constexpr QColor accentPressed{30, 64, 175};
    static constexpr QColor accentDisabled{147, 197, 253};
    static constexpr QColor success{5, 150, 105};
    static constexpr QColor danger{220, 38, 38};
    static constexpr QColor textPrimary{17, 24, 39};
    static constexpr QColor textBody{55, 65, 81};
    static constexpr QColor textMuted{107, 114, 128};
    static constexpr QColor textFaint{156, 163, 175};
    static constexpr QColor inputBackground{255, 255, 255};
    static constexpr QColor inputBorder{209, 213, 219};
    static constexpr QColor inputBorderFocus{37, 99, 235};
    static constexpr QColor inputDisabledBackground{249, 250, 251};
    static constexpr QColor placeholder{156, 163, 175};
    static constexpr QColor sidebarActiveBackground{239, 246, 255};
    static constexpr QColor sidebarActiveText{30, 64, 175};
    static constexpr QColor sidebarDoneText{5, 150, 105};
    static constexpr QColor sidebarPendingText{156, 163, 175};
    static constexpr QColor secondaryButtonBackground{243, 244, 246};
    static constexpr QColor secondaryButtonHover{229, 231, 235};
    static constexpr QColor secondaryButtonPressed{209, 213, 219};
    static constexpr QColor secondaryButtonBorder{209, 213, 219};
    static constexpr QColor secondaryButtonText{55, 65, 81};
    static constexpr QColor secondaryButtonDisabledText{156, 163, 175};
    static constexpr QColor reportBackground{249, 250, 251};
    static constexpr QColor reportBorder{229, 231, 235};
    // The cancelled look: the light-appearance system orange, fixed like every other colour.
    static constexpr QColor systemOrange{255, 149, 0};

    struct Space {
        static constexpr int xs = 4;
        static constexpr int sm = 8;
        static constexpr int md = 12;
        static constexpr int lg = 16;
        static constexpr int xl = 24;
    };

    struct Radius {
        static constexpr qreal control = 8;
        static constexpr qreal card = 12;
    };

    struct Shadow {
        static constexpr QColor cardColor{0, 0, 0, 26};  // black at opacity 0.1
        static constexpr int cardRadius = 10;
        static constexpr int cardX = 0;
        static constexpr int cardY = 2;
    };

    // Pixel sizes of the two named text styles the console and the status chip use.
    struct TextSize {
        static constexpr int callout = 12;
        static constexpr int caption = 10;
    };

    // The system font at a pixel size and weight; QFont::DemiBold is "semibold", QFont::Medium "medium".
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    // The system's fixed-width font at a pixel size.
    static QFont monospacedFont(int pixelSize);

    // The app-wide palette: every role fixed, the same in the active, inactive and disabled groups except
    // for the disabled text roles.
    static QPalette palette();

    // Fusion under our own style (scroll bars, card layout), the fixed palette, and the system font sized in
    // pixels, for the whole application. Call once, right after the QApplication exists.
    static void applyTo(QApplication& application);

    // Off: every transition jumps to its end at once and the spinner stands still. For tests and screenshots.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();
};

}  // namespace kestrune
