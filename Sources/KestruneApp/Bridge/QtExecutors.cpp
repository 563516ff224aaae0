#include "Bridge/QtExecutors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QStandardPaths>
#include <QString>
#include <QThread>
#include <QTimer>

#include <exception>
#include <utility>

#include "Installers/OrphanReaper.h"

namespace kestrune {

namespace {

// Work from the model never throws; should something escape anyway, it must not unwind through Qt.
std::function<void()> guarded(std::function<void()> work) {
    return [work = std::move(work)] {
        try {
            work();
        } catch (...) {
        }
    };
}

}  // namespace

QtUiExecutor::QtUiExecutor() : context_(new QObject) {}

QtUiExecutor::~QtUiExecutor() {
    // The last holder may be a worker thread; a QObject is deleted only on its own thread.
    if (QThread::currentThread() == context_->thread()) {
        delete context_;
    } else {
        context_->deleteLater();
    }
}

void QtUiExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(context_, guarded(std::move(work)), Qt::QueuedConnection);
}

void QtUiExecutor::postAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // A timer must be started on the thread whose event loop runs it.
    auto start = [context = context_, delay, work = guarded(std::move(work))] {
        QTimer::singleShot(delay, context, work);
    };
    if (QThread::currentThread() == context_->thread()) {
        start();
    } else {
        QMetaObject::invokeMethod(context_, std::move(start), Qt::QueuedConnection);
    }
}

void QtPoolRunner::run(std::function<void()> work) {
    pool_->start(guarded(std::move(work)));
}

std::function<void(const std::string&)> qtClipboard() {
    return [](const std::string& text) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(QString::fromStdString(text));
        }
    };
}

std::function<bool(const std::string&)> qtFolderOpener() {
    return [](const std::string& path) {
    // Started detached through the reaper, which collects it and whatever it leaves behind: this process
    // adopts orphans, so a launcher that forks on its own would leave zombies.
#if defined(__APPLE__)
        const QString opener = QStringLiteral("/usr/bin/open");
#else
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
#endif
        if (opener.isEmpty()) {
            return false;
        }
        try {
            OrphanReaper::startDetached(opener.toStdString(), {path});
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
}

AppState::Seams makeQtSeams() {
    AppState::Seams seams;
    seams.ui = std::make_shared<QtUiExecutor>();
    seams.background = std::make_shared<QtPoolRunner>();
    seams.copyToClipboard = qtClipboard();
    seams.openFolder = qtFolderOpener();
    return seams;
}

}  // namespace kestrune
