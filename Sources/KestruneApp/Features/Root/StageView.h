#pragma once
#include <QWidget>

#include "Design/BrandCard.h"

class QAbstractButton;
class QVBoxLayout;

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

protected:
    // Makes the whole screen one vertical scroll area (named `objectName`) and returns the layout of its
    // page, which keeps room for the cards' shadows. Call once, from the screen's constructor.
    QVBoxLayout* makeScrollingPage(const char* objectName);
};

}  // namespace kestrune
