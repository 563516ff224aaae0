/*
 * Draws a status as a symbol, or, while running, as a spinner whose phase_ a QTimer advances on
 * each tick. syncTimer is the one place that starts or stops the timer. It runs on show, on hide,
 * on a status change and on each AnimationSwitch change, so the timer runs only while spinning,
 * visible and animated.
 */
#include "Design/StatusIconView.h"

#include <QPainter>

#include "Design/StatusChip.h"
#include "Design/Theme.h"
#include "Design/Transition.h"

namespace kestrune {

// paintEvent takes this nullopt as its cue to draw the spinner.
std::optional<SymbolLook> statusIconLook(InstallStatus status) {
    using R = SymbolRendering;
    switch (status) {
        case InstallStatus::pending:
            return SymbolLook{Symbol::circle, Theme::textFaint};
        case InstallStatus::running:
            return std::nullopt;
        case InstallStatus::succeeded:
            return SymbolLook{Symbol::checkmarkCircleFill, Theme::success, R::hierarchical};
        case InstallStatus::failed:
            return SymbolLook{Symbol::xmarkCircleFill, Theme::danger, R::hierarchical};
        case InstallStatus::skipped:
            return SymbolLook{Symbol::minusCircle, Theme::textMuted};
        case InstallStatus::cancelled:
            return SymbolLook{Symbol::slashCircle, Theme::systemOrange};
    }
    return std::nullopt;
}

StatusIconView::StatusIconView(InstallStatus status, int size, QWidget* parent)
    : QWidget(parent), status_(status), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(statusLabel(status));
    timer_.setInterval(spinnerFrameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The phase wraps to 0 after spinnerPhases - 1, so it always names a spoke.
        phase_ = (phase_ + 1) % spinnerPhases;
        update();
    });
    connect(&AnimationSwitch::instance(), &AnimationSwitch::changed, this, [this] {
        // Switching animations off resets the spinner to its first frame and repaints before
        // syncTimer stops the timer.
        if (!Theme::animationsEnabled()) {
            phase_ = 0;
            update();
        }
        syncTimer();
    });
}

void StatusIconView::setStatus(InstallStatus status) {
    if (status == status_) {
        return;
    }
    status_ = status;
    // A new status restarts any spinner from phase 0.
    phase_ = 0;
    setAccessibleName(statusLabel(status));
    syncTimer();
    update();
}

QSize StatusIconView::sizeHint() const {
    return {size_, size_};
}

QSize StatusIconView::minimumSizeHint() const {
    return sizeHint();
}

void StatusIconView::syncTimer() {
    const bool turning = isSpinning() && isVisible() && Theme::animationsEnabled();
    // The isActive check matters because start() on a running QTimer restarts it, pushing the next
    // tick back.
    if (turning && !timer_.isActive()) {
        timer_.start();
    } else if (!turning) {
        timer_.stop();
    }
}

void StatusIconView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTimer();
}

void StatusIconView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncTimer();
}

void StatusIconView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (const auto look = statusIconLook(status_)) {
        paintSymbol(painter, rect(), *look);
    } else {
        paintSpinner(painter, rect(), phase_, Theme::textMuted);
    }
}

}  // namespace kestrune
