/*
 * Builds the sidebar of installation steps: a card holding a heading and a scrolling list with one
 * row per step, each showing a StepBadge and a title tinted by its status. setProgress rebuilds
 * the rows only when the steps differ in count or order, otherwise it just updates their statuses,
 * and then scrolls the first active row into view. SidebarRowList sizes its scroll area to whole
 * rows and snaps every scroll position to a row boundary. It uses one row's height plus rowSpacing
 * as the pitch.
 */
#include "Design/BrandSidebar.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "Design/Shapes.h"
#include "Design/StatusChip.h"
#include "Design/StepBadge.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"
#include "Engine/InstallProgressState.h"

namespace kestrune {

namespace {

constexpr int rowHorizontalPadding = Theme::Space::sm;
constexpr int rowVerticalPadding = 6;
// The title starts after the left padding, the badge and an sm gap.
constexpr int titleLeft = rowHorizontalPadding + StepBadge::frameSize + Theme::Space::sm;

}  // namespace

QColor sidebarTitleColor(InstallStatus status) {
    switch (status) {
        case InstallStatus::pending:
            return Theme::sidebarPendingText;
        case InstallStatus::running:
            return Theme::sidebarActiveText;
        case InstallStatus::succeeded:
            return Theme::sidebarDoneText;
        case InstallStatus::failed:
            return Theme::danger;
        case InstallStatus::skipped:
        case InstallStatus::cancelled:
            return Theme::textFaint;
    }
    // Reached only when status holds a value outside the listed enumerators.
    return Theme::textFaint;
}

// displayName and rawValue are converted with explicit lengths, so their views need not end in a
// terminator.
BrandSidebarRow::BrandSidebarRow(InstallStep step, QWidget* parent)
    : QWidget(parent),
      step_(step),
      title_(QString::fromUtf8(displayName(step).data(), qsizetype(displayName(step).size()))),
      badge_(new StepBadge(InstallStatus::pending, false, this)) {
    setObjectName(QStringLiteral("sidebarRow.") +
                  QString::fromLatin1(rawValue(step).data(), qsizetype(rawValue(step).size())));
    badge_->setObjectName(QStringLiteral("stepBadge"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title_);
    setAccessibleDescription(statusLabel(status_));
}

void BrandSidebarRow::setStatus(InstallStatus status) {
    // An unchanged status skips the badge, accessibility and repaint updates.
    if (status == status_) {
        return;
    }
    status_ = status;
    badge_->setState(status, isActive());
    setAccessibleDescription(statusLabel(status));
    update();
}

QFont BrandSidebarRow::titleFont() const {
    // The active row's title is semi-bold, which also widens it in sizeHint.
    return Theme::font(13, isActive() ? QFont::DemiBold : QFont::Normal);
}

QRect BrandSidebarRow::titleRect() const {
    return rect().adjusted(titleLeft, 0, -rowHorizontalPadding, 0);
}

QString BrandSidebarRow::shownTitle() const {
    // Elided to the width left after the badge; std::max keeps a row narrower than its paddings
    // from passing a negative width.
    return QFontMetrics(titleFont()).elidedText(title_, Qt::ElideRight, std::max(0, titleRect().width()));
}

QSize BrandSidebarRow::sizeHint() const {
    const QFontMetrics metrics(titleFont());
    return {titleLeft + metrics.horizontalAdvance(title_) + rowHorizontalPadding,
            std::max(StepBadge::frameSize, metrics.height()) + 2 * rowVerticalPadding};
}

QSize BrandSidebarRow::minimumSizeHint() const {
    // The minimum width leaves no room for the title, so a narrow sidebar elides the title instead
    // of growing.
    return {titleLeft + rowHorizontalPadding, sizeHint().height()};
}

void BrandSidebarRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The row has no layout, so the badge is placed by hand and centred vertically.
    badge_->setGeometry(rowHorizontalPadding, (height() - StepBadge::frameSize) / 2, StepBadge::frameSize,
                        StepBadge::frameSize);
}

void BrandSidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isActive()) {
        fillRounded(painter, rect(), Theme::Radius::control, Theme::sidebarActiveBackground);
    }
    painter.setFont(titleFont());
    painter.setPen(titleColor());
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownTitle());
}

SidebarRowList::SidebarRowList(QWidget* rows, QWidget* parent)
    : QWidget(parent), area_(new QScrollArea(this)) {
    area_->setObjectName(QStringLiteral("sidebarRows"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setWidgetResizable(true);
    area_->setWidget(rows);
    rows->setAutoFillBackground(false);  // the card shows through
    area_->viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Every position the list rests at starts with a whole row.
    QScrollBar* bar = area_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        const int pitch = rowPitch();
        // Rounds to the nearest multiple of the pitch, capped at the maximum: with pitch 40, a
        // value of 61 becomes (61 + 20) / 40 * 40 = 80. setValue re-enters this slot with the
        // snapped value, which then matches and stops there.
        const int snapped = std::min((value + pitch / 2) / pitch * pitch, bar->maximum());
        if (snapped != value) {
            bar->setValue(snapped);
        }
    });
}

int SidebarRowList::rowPitch() const {
    const auto* row = area_->widget()->findChild<BrandSidebarRow*>();
    // The pitch comes from the first row found, or from the badge size while there are no rows.
    return (row ? row->sizeHint().height() : StepBadge::frameSize) + BrandSidebar::rowSpacing;
}

QSize SidebarRowList::sizeHint() const {
    return area_->widget()->sizeHint();
}

QSize SidebarRowList::minimumSizeHint() const {
    // The list is never shorter than one row.
    return {area_->widget()->minimumSizeHint().width(), rowPitch() - BrandSidebar::rowSpacing};
}

void SidebarRowList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitWholeRows();
}

void SidebarRowList::fitWholeRows() {
    const int pitch = rowPitch();
    int shown = height();
    if (area_->widget()->sizeHint().height() > shown) {
        // When not all rows fit, the height is cut to whole rows, n rows needing n × pitch −
        // rowSpacing; with pitch 40, spacing 8 and height 130, (130 + 8) / 40 = 3 rows, 112 px. At
        // least one row is always kept.
        shown = std::max(1, (shown + BrandSidebar::rowSpacing) / pitch) * pitch - BrandSidebar::rowSpacing;
    }
    // The scroll area can end above this widget's bottom, leaving the remainder empty.
    area_->setGeometry(0, 0, width(), shown);
    // One scroll step moves exactly one row.
    area_->verticalScrollBar()->setSingleStep(pitch);
}

void SidebarRowList::reveal(const QWidget* row) {
    const int top = row->mapTo(area_->widget(), QPoint(0, 0)).y();
    const int bottom = top + row->height();
    QScrollBar* bar = area_->verticalScrollBar();
    const int shown = area_->viewport()->height();
    // Scrolls only as far as needed: up to the row's top or down until its bottom meets the
    // viewport's bottom; a row already fully shown leaves the bar alone.
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + shown) {
        bar->setValue(bottom - shown);
    }
}

BrandSidebar::BrandSidebar(const InstallProgressState& progress, QWidget* parent)
    : BrandCard(Theme::Space::lg, Theme::Space::xl, parent), rowsHost_(new QWidget) {
    setObjectName(QStringLiteral("sidebar"));
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Theme::Space::lg);
    auto* heading = new SectionHeader(QStringLiteral("安装步骤"));
    heading->setObjectName(QStringLiteral("sidebarHeading"));
    stack->addWidget(heading);
    auto* rowsLayout = new QVBoxLayout(rowsHost_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(rowSpacing);
    rowList_ = new SidebarRowList(rowsHost_);
    stack->addWidget(rowList_);
    // The stretch keeps the list at its own height and pushes the spare height below it.
    stack->addStretch(1);
    setContent(content);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setProgress(progress);
}

BrandSidebarRow* BrandSidebar::row(InstallStep step) const {
    const auto found =
        std::find_if(rows_.begin(), rows_.end(), [step](const auto* row) { return row->step() == step; });
    return found == rows_.end() ? nullptr : *found;
}

void BrandSidebar::setProgress(const InstallProgressState& progress) {
    // With four iterators std::equal also compares lengths, so a different step count rebuilds
    // every row.
    const bool sameSteps =
        std::equal(rows_.begin(), rows_.end(), progress.steps.begin(), progress.steps.end(),
                   [](const auto* row, InstallStep step) { return row->step() == step; });
    if (!sameSteps) {
        for (auto* row : rows_) {
            delete row;
        }
        rows_.clear();
        for (const InstallStep step : progress.steps) {
            auto* row = new BrandSidebarRow(step, rowsHost_);
            rowsHost_->layout()->addWidget(row);
            rows_.push_back(row);
        }
        rowList_->updateGeometry();
        // New rows may change the pitch, so the visible height is fitted again right away.
        rowList_->fitWholeRows();
    }
    for (auto* row : rows_) {
        // Every call pushes each status; setStatus ignores the unchanged ones.
        row->setStatus(progress.status(row->step()));
    }
    for (auto* row : rows_) {
        if (row->isActive()) {
            // Activating the layout first gives new rows their positions, which reveal() reads;
            // only the first active row is revealed.
            rowsHost_->layout()->activate();
            rowList_->reveal(row);
            break;
        }
    }
}

}  // namespace kestrune
