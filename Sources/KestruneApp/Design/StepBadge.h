#pragma once
#include <QWidget>

#include <optional>

#include "Design/Symbols.h"
#include "Domain/InstallStatus.h"

namespace kestrune {

class StatusIconView;

// The badge's own symbol for a pending or succeeded step; nothing for any other status, which the badge
// shows as StatusIconView.
std::optional<SymbolLook> stepBadgeLook(InstallStatus status, bool isActive);

// The small icon at the start of a sidebar row: a 16 px frame with the symbol centred in it.
class StepBadge final : public QWidget {
    Q_OBJECT
public:
    StepBadge(InstallStatus status, bool isActive, QWidget* parent = nullptr);

    InstallStatus status() const { return status_; }
    bool isActive() const { return active_; }
    void setState(InstallStatus status, bool isActive);

    // What the badge shows: its own symbol, else the status icon's (nothing while the spinner turns).
    std::optional<SymbolLook> shownLook() const;
    bool isSpinning() const;
    StatusIconView* statusIcon() const { return statusIcon_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int frameSize = 16;
    static constexpr int symbolSize = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InstallStatus status_;
    bool active_;
    StatusIconView* statusIcon_;
};

}  // namespace kestrune
