#pragma once
#include <QWidget>

class QAbstractButton;

namespace kestrune {

// One stage's screen. The window's Return key presses its default button, when it has one that is shown
// and enabled.
class StageView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual QAbstractButton* defaultButton() const { return nullptr; }
    // Where the keyboard focus goes when the stage appears; nothing keeps the window's.
    virtual QWidget* initialFocus() const { return nullptr; }
};

}  // namespace kestrune
