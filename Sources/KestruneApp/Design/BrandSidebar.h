#pragma once
#include <QColor>
#include <QFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <vector>

#include "Design/BrandCard.h"
#include "Domain/InstallStatus.h"
#include "Domain/InstallStep.h"

namespace kestrune {

struct InstallProgressState;
class StepBadge;

// The colour of a step's title in the sidebar.
QColor sidebarTitleColor(InstallStatus status);

// One step of the sidebar: its badge in a 16 px frame, 8 px, then its title in 13 px (semibold while the
// step runs), on one line and elided when it does not fit; padding 8 × 6 and, while the step runs, the
// active background behind it. The title is centred in the whole row, never in the padded 16 px between:
// a line that falls back to a CJK face is taller than that, and would lose its descenders.
class BrandSidebarRow final : public QWidget {
    Q_OBJECT
public:
    explicit BrandSidebarRow(InstallStep step, QWidget* parent = nullptr);

    InstallStep step() const { return step_; }
    InstallStatus status() const { return status_; }
    bool isActive() const { return status_ == InstallStatus::running; }
    void setStatus(InstallStatus status);

    StepBadge* badge() const { return badge_; }
    const QString& title() const { return title_; }
    // The title as drawn at the current width.
    QString shownTitle() const;
    QColor titleColor() const { return sidebarTitleColor(status_); }
    QFont titleFont() const;
    // Where the title is laid out: the row's full height, right of the badge.
    QRect titleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    InstallStep step_;
    InstallStatus status_ = InstallStatus::pending;
    QString title_;
    StepBadge* badge_;
};

// The sidebar's rows, scrolling inside the card when the window is too low to show them all (its scroll area
// is named "sidebarRows"). The scroll area is always a whole number of rows high and rests only at whole
// rows, so no row is cut at its edge; the room below it that holds no whole row stays empty.
class SidebarRowList final : public QWidget {
    Q_OBJECT
public:
    explicit SidebarRowList(QWidget* rows, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Scrolls as little as needed for the whole row to show.
    void reveal(const QWidget* row);
    // The distance from one row's top to the next one's.
    int rowPitch() const;
    // Sizes the scroll area to the rows that fit whole; the sidebar calls it when its rows change.
    void fitWholeRows();

    QScrollArea* scrollArea() const { return area_; }
    QScrollBar* verticalScrollBar() const { return area_->verticalScrollBar(); }
    QWidget* viewport() const { return area_->viewport(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QScrollArea* area_;
};

// The left column: the heading "安装步骤" and one row for every step of the progress state, in order, on a
// card (padding 16 × 24). It keeps no state of its own: setProgress redraws it from the owner's state, and
// brings the running step's row into view when the rows scroll. Rows are named "sidebarRow.<step>" (the
// step's case name).
class BrandSidebar final : public BrandCard {
    Q_OBJECT
public:
    explicit BrandSidebar(const InstallProgressState& progress, QWidget* parent = nullptr);

    void setProgress(const InstallProgressState& progress);
    const std::vector<BrandSidebarRow*>& rows() const { return rows_; }
    BrandSidebarRow* row(InstallStep step) const;
    SidebarRowList* rowList() const { return rowList_; }

    static constexpr int rowSpacing = 2;

private:
    QWidget* rowsHost_;
    SidebarRowList* rowList_;
    std::vector<BrandSidebarRow*> rows_;
};

}  // namespace kestrune
