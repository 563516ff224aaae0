#pragma once
#include <QColor>
#include <QFont>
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
// active background behind it.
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

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect titleRect() const;

    InstallStep step_;
    InstallStatus status_ = InstallStatus::pending;
    QString title_;
    StepBadge* badge_;
};

// The left column: the heading "安装步骤" and one row for every step of the progress state, in order, on a
// card (padding 16 × 24). It keeps no state of its own: setProgress redraws it from the owner's state.
// Rows are named "sidebarRow.<step>" (the step's case name).
class BrandSidebar final : public BrandCard {
    Q_OBJECT
public:
    explicit BrandSidebar(const InstallProgressState& progress, QWidget* parent = nullptr);

    void setProgress(const InstallProgressState& progress);
    const std::vector<BrandSidebarRow*>& rows() const { return rows_; }
    BrandSidebarRow* row(InstallStep step) const;

private:
    QWidget* rowsHost_;
    std::vector<BrandSidebarRow*> rows_;
};

}  // namespace kestrune
