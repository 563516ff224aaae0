#pragma once
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "App/AppState.h"
#include "App/Executors.h"

class QObject;

namespace kestrune {

// Runs work on the thread it was made on (make it on the UI thread), through that thread's event loop.
class QtUiExecutor final : public UiExecutor {
public:
    QtUiExecutor();
    ~QtUiExecutor() override;
    QtUiExecutor(const QtUiExecutor&) = delete;
    QtUiExecutor& operator=(const QtUiExecutor&) = delete;

    void post(std::function<void()> work) override;
    // A single-shot timer on the UI thread.
    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override;

private:
    QObject* context_;
};

// Blocking work on a Qt thread pool; the global pool by default, which the application waits for when
// it ends.
class QtPoolRunner final : public BackgroundRunner {
public:
    explicit QtPoolRunner(QThreadPool* pool = QThreadPool::globalInstance()) : pool_(pool) {}
    void run(std::function<void()> work) override;

private:
    QThreadPool* pool_;
};

// The system clipboard, set from the UI thread.
std::function<void(const std::string&)> qtClipboard();
// The desktop's file manager for a local folder; false when it could not be started.
std::function<bool(const std::string&)> qtFolderOpener();

// The executor, the pool runner, the clipboard and the folder opener above; call on the UI thread.
AppState::Seams makeQtSeams();

}  // namespace kestrune
