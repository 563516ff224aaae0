#pragma once
#include "Features/Root/StageView.h"

namespace kestrune {

class AppStateSignals;
class BrandLabel;
class DisclosureGroup;
class LogConsole;
class ProgressBarView;
class SecondaryButton;

// The install stage: the latest message, the share of finished steps, the detail log behind a disclosure
// control (collapsed on every new screen) and "取消" while the run is active. Once cancelling is asked for,
// "取消" is disabled and the message reads "正在取消..." until the engine reports the stop itself.
class InstallProgressView final : public StageView {
    Q_OBJECT
public:
    explicit InstallProgressView(AppStateSignals& model, QWidget* parent = nullptr);

    BrandLabel* messageLabel() const { return message_; }
    ProgressBarView* progressBar() const { return bar_; }
    DisclosureGroup* detailLog() const { return detail_; }
    LogConsole* console() const { return console_; }
    SecondaryButton* cancelButton() const { return cancel_; }

    static constexpr int consoleMaximumHeight = 220;

private:
    void showProgress();
    void showLog(bool reset);
    void showRunning();

    AppStateSignals& signals_;
    BrandLabel* message_;
    ProgressBarView* bar_;
    LogConsole* console_;
    DisclosureGroup* detail_;
    SecondaryButton* cancel_;
};

}  // namespace kestrune
