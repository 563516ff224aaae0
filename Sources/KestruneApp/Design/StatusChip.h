#pragma once
#include <QColor>
#include <QString>
#include <QWidget>

#include "Domain/InstallStatus.h"

namespace kestrune {

class BrandLabel;
class StatusIconView;

// The short Chinese name of a status ("等待中", "进行中", "成功", "失败", "已跳过", "已取消") and its colour.
QString statusLabel(InstallStatus status);
QColor statusLabelColor(InstallStatus status);

// The status icon followed by its short name in the caption style, 4 px apart.
class StatusChip final : public QWidget {
    Q_OBJECT
public:
    explicit StatusChip(InstallStatus status, QWidget* parent = nullptr);

    InstallStatus status() const { return status_; }
    void setStatus(InstallStatus status);
    StatusIconView* icon() const { return icon_; }
    BrandLabel* label() const { return label_; }

private:
    InstallStatus status_;
    StatusIconView* icon_;
    BrandLabel* label_;
};

}  // namespace kestrune
