#pragma once
#include <QWidget>

#include "Design/BrandCard.h"

class QAbstractButton;

namespace kestrune {

// One stage's screen. The window's Return key presses its default button, when it has one that is shown
// and enabled. Its cards line up with the sidebar's: the screen's own layout keeps the shadows' margins.
class StageView : public ShadowRoom {
    Q_OBJECT
public:
    using ShadowRoom::ShadowRoom;
    virtual QAbstractButton* defaultButton() const { return nullptr; }
    // Where the keyboard focus goes when the stage appears; nothing keeps the window's.
    virtual QWidget* initialFocus() const { return nullptr; }
};

}  // namespace kestrune
