/*
 * A sidebar badge that paints its own symbol for pending and succeeded steps and otherwise shows a
 * child StatusIconView. The child is visible exactly when stepBadgeLook returns nothing. Then the
 * child draws, including the spinner, and paintEvent draws nothing itself.
 */
#include "Design/StepBadge.h"

#include <QPainter>

#include "Design/StatusChip.h"
#include "Design/StatusIconView.h"
#include "Design/Theme.h"

namespace kestrune {

// isActive matters only for pending: an active step gets the filled accent dot and an inactive one
// the faint ring, both at small scale.
std::optional<SymbolLook> stepBadgeLook(InstallStatus status, bool isActive) {
    switch (status) {
        case InstallStatus::pending:
            return isActive ? SymbolLook{Symbol::circleFill, Theme::accent, SymbolRendering::monochrome,
                                         SymbolWeight::regular, SymbolScale::small}
                            : SymbolLook{Symbol::circle, Theme::textFaint, SymbolRendering::monochrome,
                                         SymbolWeight::regular, SymbolScale::small};
        case InstallStatus::succeeded:
            return SymbolLook{Symbol::checkmark, Theme::success, SymbolRendering::monochrome,
                              SymbolWeight::semibold};
        default:
            return std::nullopt;
    }
}

StepBadge::StepBadge(InstallStatus status, bool isActive, QWidget* parent)
    : QWidget(parent),
      status_(status),
      active_(isActive),
      statusIcon_(new StatusIconView(status, symbolSize, this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    // (16 - 14) / 2 = 1 px on each side centres the 14 px icon in the 16 px frame.
    statusIcon_->setGeometry((frameSize - symbolSize) / 2, (frameSize - symbolSize) / 2, symbolSize,
                             symbolSize);
    statusIcon_->setVisible(!stepBadgeLook(status, isActive));
    setAccessibleName(statusLabel(status));
}

void StepBadge::setState(InstallStatus status, bool isActive) {
    if (status == status_ && isActive == active_) {
        return;
    }
    status_ = status;
    active_ = isActive;
    // The child always gets the new status, even when hidden, so it is current once shown again.
    statusIcon_->setStatus(status);
    statusIcon_->setVisible(!stepBadgeLook(status, isActive));
    setAccessibleName(statusLabel(status));
    update();
}

std::optional<SymbolLook> StepBadge::shownLook() const {
    if (auto own = stepBadgeLook(status_, active_)) {
        return own;
    }
    return statusIconLook(status_);
}

bool StepBadge::isSpinning() const {
    // isHidden rather than isVisible, so a running badge counts as spinning before its window is
    // shown.
    return !statusIcon_->isHidden() && statusIcon_->isSpinning();
}

QSize StepBadge::sizeHint() const {
    return {frameSize, frameSize};
}

QSize StepBadge::minimumSizeHint() const {
    return sizeHint();
}

void StepBadge::paintEvent(QPaintEvent*) {
    if (const auto own = stepBadgeLook(status_, active_)) {
        QPainter painter(this);
        // Centres on the widget's actual size, so a larger geometry than the 16 px frame still
        // centres.
        const QRectF box((width() - symbolSize) / 2.0, (height() - symbolSize) / 2.0, symbolSize, symbolSize);
        paintSymbol(painter, box, *own);
    }
}

}  // namespace kestrune
