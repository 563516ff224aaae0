#pragma once
#include <QTimer>
#include <QWidget>

#include <optional>

#include "Design/Symbols.h"
#include "Domain/InstallStatus.h"

namespace kestrune {

// The icon of a status; nothing for `running`, which shows the spinner instead.
std::optional<SymbolLook> statusIconLook(InstallStatus status);

// The icon of one status, drawn in the largest square of the widget (its size hint is `size` square); a
// small spinner while the status is `running`. The spinner turns only while shown and while animations are
// on (Theme::setAnimationsEnabled); otherwise it stands still at its first frame.
class StatusIconView final : public QWidget {
    Q_OBJECT
public:
    explicit StatusIconView(InstallStatus status, int size = 16, QWidget* parent = nullptr);

    InstallStatus status() const { return status_; }
    void setStatus(InstallStatus status);
    bool isSpinning() const { return status_ == InstallStatus::running; }
    int spinnerPhase() const { return phase_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int spinnerFrameMs = 1000 / spinnerPhases;  // one turn a second

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();

    InstallStatus status_;
    int size_;
    int phase_ = 0;
    QTimer timer_;
};

}  // namespace kestrune
