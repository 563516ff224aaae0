#pragma once
#include <Qt>

namespace kestrune {

// Whether a control that just took the focus should show its focus ring: only when the keyboard moved the
// focus there (a pointer click needs no ring), and unchanged when the window merely came back to the front.
inline bool showsKeyboardFocus(Qt::FocusReason reason, bool showedBefore) {
    switch (reason) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            return true;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
            return showedBefore;
        default:
            return false;
    }
}

}  // namespace kestrune
