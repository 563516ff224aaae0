/*
 * Shows one row per install step (every step but complete) with a status chip, inside a card under
 * a section header. setProgress filters the state's steps, rebuilds the rows only when that
 * filtered list changes, and then sets each chip from the state's status for its step. chips_ maps
 * each step to its chip and serves both that refresh and chip().
 */
#include "Features/Diagnostics/DiagnosticsView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Design/StatusChip.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {
// A string_view need not end in a null, so its length is passed explicitly.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}
}  // namespace

DiagnosticsView::DiagnosticsView(const InstallProgressState& progress, QWidget* parent)
    : BrandCard(Theme::Space::xl, Theme::Space::xl, parent) {
    setObjectName("diagnosticsView");
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::Space::md);
    column->addWidget(new SectionHeader(QStringLiteral("诊断摘要")));
    rows_ = new QWidget;
    auto* rows = new QVBoxLayout(rows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Theme::Space::sm);
    column->addWidget(rows_);
    setContent(content);
    // rows_ and its layout must exist before this call, which builds the first set of rows.
    setProgress(progress);
}

void DiagnosticsView::setProgress(const InstallProgressState& progress) {
    std::vector<InstallStep> listed;
    for (const InstallStep step : progress.steps) {
        if (step != InstallStep::complete) {
            listed.push_back(step);
        }
    }
    // Example: steps [a, b, complete] give [a, b]; a later call with the same list skips the
    // rebuild and only refreshes the chips.
    if (listed != listed_) {
        // Another list of steps: build the rows anew (a run always has the same fourteen).
        qDeleteAll(rows_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
        chips_.clear();
        auto* rows = static_cast<QVBoxLayout*>(rows_->layout());
        for (const InstallStep step : listed) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("diagnosticsRow.") + fromView(rawValue(step)));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            const QString name = fromView(displayName(step));
            line->addWidget(new BrandLabel(name, 13, QFont::Normal, Theme::textBody));
            line->addStretch(1);
            auto* chip = new StatusChip(InstallStatus::pending);
            chip->setAccessibleName(name);
            line->addWidget(chip);
            rows->addWidget(row);
            chips_[step] = chip;
        }
        listed_ = std::move(listed);
    }
    for (const auto& [step, chip] : chips_) {
        chip->setStatus(progress.status(step));
    }
}

StatusChip* DiagnosticsView::chip(InstallStep step) const {
    const auto found = chips_.find(step);
    return found == chips_.end() ? nullptr : found->second;
}

}  // namespace kestrune
