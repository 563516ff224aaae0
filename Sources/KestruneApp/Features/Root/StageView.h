#pragma once
#include <QScrollArea>
#include <QWidget>

#include "Design/BrandCard.h"

class QAbstractButton;
class QVBoxLayout;

namespace kestrune {

// A stage's scroll area. The stage keeps the shadows' margins above and below it, so its viewport ends where
// the cards beside it end and content is cut at the sidebar card's edges, never in the shadows' room. The
// page keeps the shadows' margins for its first and last card and is held 8 px higher than the viewport's
// top, so its cards line up with the sidebar's; it is exactly as tall as its content at the viewport's width
// (at least the viewport's height), so a page that fits has nothing to scroll and one that does not ends with
// its last row.
class StagePageScroll final : public QScrollArea {
    Q_OBJECT
public:
    explicit StagePageScroll(QWidget* page, QWidget* parent = nullptr);

    QWidget* page() const { return page_; }
    // Sizes the page for the viewport's width, with every pending layout done first.
    void layOutPage();

signals:
    // The page moved or was laid out anew: what shows at the viewport's edges may have changed.
    void pageMoved();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void fitPage();

    QWidget* page_;
};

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
    // page. Call once, from the screen's constructor.
    QVBoxLayout* makeScrollingPage(const char* objectName);
    // Scrolls the page as little as needed for `widget` (on the page) to show whole, once laid out.
    void reveal(QWidget* widget);

    // Draws the shadows that the page's cards cast into the room above and below the viewport.
    void paintEvent(QPaintEvent* event) override;

private:
    QRect viewportRect() const;
    // The bands above and below the viewport where cut cards cast their shadows.
    QRegion shadowRoom() const;

    StagePageScroll* scroll_ = nullptr;
};

}  // namespace kestrune
