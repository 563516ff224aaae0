#pragma once
#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

#include "App/AppState.h"
#include "Features/Advanced/AdvancedView.h"

class QAction;
class QTimer;

namespace kestrune {

class AppStateSignals;
class RootView;

// The wizard's one window: the root view, the toolbar's "高级" and its sheet, the Return key as the current
// screen's default action, and a close that first stops a running installation.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    using ConfigResolver = std::function<RuntimeConfig()>;

    explicit MainWindow(std::shared_ptr<AppState> state, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one start-up task: resolves the configuration on a pool thread and stores it on the UI thread; a
    // result that arrives after the window is gone is dropped.
    void resolveRuntimeConfig(ConfigResolver resolver);

    AppStateSignals& stateSignals() const { return *signals_; }
    RootView* root() const { return root_; }
    QAction* advancedAction() const { return advanced_; }
    // The tool bar's button for "高级": in the Tab order, after the current screen's controls.
    QWidget* advancedButton() const { return advancedButton_; }
    AdvancedSheet* advancedSheet() const { return sheet_; }
    bool isWaitingForRunToStop() const { return closing_; }

    static constexpr QSize minimumWindowSize{900, 620};
    static constexpr QSize initialWindowSize{960, 660};
    // How long a close waits for a stopped run to end before the window goes anyway.
    static constexpr std::chrono::seconds closeGracePeriod{10};
    // The same while npm changes the Codex CLI installation: the window stays until npm has undone its
    // change.
    static constexpr std::chrono::seconds codexChangeCloseGracePeriod = AppState::codexChangeStopGracePeriod;
    // How long the close under way waits at most; zero when no close waits.
    std::chrono::milliseconds closeWaitLimit() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showAdvancedSheet();
    bool runIsActive() const;

    std::unique_ptr<AppStateSignals> signals_;
    RootView* root_;
    QAction* advanced_;
    QWidget* advancedButton_;
    QPointer<AdvancedSheet> sheet_;
    QTimer* closeDeadline_;
    bool closing_ = false;
    bool closeNow_ = false;
};

}  // namespace kestrune
