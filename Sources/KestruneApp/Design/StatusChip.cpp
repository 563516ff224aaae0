/*
 * Maps each install status to a short label and a colour, and builds the chip from a
 * StatusIconView and a BrandLabel. The constructor and setStatus derive the icon, the text, the
 * text colour and the accessible name from the one status, so the parts agree.
 */
#include "Design/StatusChip.h"

#include <QHBoxLayout>

#include "Design/StatusIconView.h"
#include "Design/TextStyles.h"
#include "Design/Theme.h"

namespace kestrune {

namespace {

constexpr int chipIconSize = 12;

}  // namespace

QString statusLabel(InstallStatus status) {
    switch (status) {
        case InstallStatus::pending:
            return QStringLiteral("等待中");
        case InstallStatus::running:
            return QStringLiteral("进行中");
        case InstallStatus::succeeded:
            return QStringLiteral("成功");
        case InstallStatus::failed:
            return QStringLiteral("失败");
        case InstallStatus::skipped:
            return QStringLiteral("已跳过");
        case InstallStatus::cancelled:
            return QStringLiteral("已取消");
    }
    // Reached only for a value outside the listed enumerators, which gets an empty label.
    return {};
}

// Only succeeded and failed get their own colours; every other status falls to textMuted.
QColor statusLabelColor(InstallStatus status) {
    switch (status) {
        case InstallStatus::succeeded:
            return Theme::success;
        case InstallStatus::failed:
            return Theme::danger;
        default:
            return Theme::textMuted;
    }
}

StatusChip::StatusChip(InstallStatus status, QWidget* parent)
    : QWidget(parent),
      status_(status),
      icon_(new StatusIconView(status, chipIconSize, this)),
      label_(new BrandLabel(statusLabel(status), Theme::TextSize::caption, QFont::Normal,
                            statusLabelColor(status), false, this)) {
    icon_->setObjectName(QStringLiteral("statusIcon"));
    label_->setObjectName(QStringLiteral("statusLabel"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Space::xs);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    // With a fixed policy, the chip takes its layout's size hint and never stretches in a row.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(statusLabel(status));
}

void StatusChip::setStatus(InstallStatus status) {
    // An unchanged status returns early and touches neither child.
    if (status == status_) {
        return;
    }
    status_ = status;
    icon_->setStatus(status);
    label_->setText(statusLabel(status));
    label_->setTextColor(statusLabelColor(status));
    setAccessibleName(statusLabel(status));
}

}  // namespace kestrune
