// Peak resident memory of a whole run as a person makes it: the real window, view model and screens, driven
// by key presses from the welcome screen through the API-key form to the result, with the scripted engine in
// place of the real one. The figure is the process's peak, so each run gets a process of its own: run this
// program once per measurement. Build in a Release folder with -DKESTRUNE_BUILD_BENCHMARKS=ON.
#include <benchmark/benchmark.h>

// Before any Qt header: Qt's `emit` keyword would otherwise rename the engine's member of that name.
#include "Engine/FakeInstallerEngine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "Bridge/QtExecutors.h"
#include "Design/BrandRadio.h"
#include "Features/Root/MainWindow.h"

namespace {

using namespace kestrune;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
    QApplication::sendEvent(target, &up);
}

void BM_WholeScriptedRun(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<InstallStep> plan(installStepAllCases.begin(), installStepAllCases.end());
        AppEnvironment environment;
        environment.runtimeConfig = sampleZandrel();
        environment.engineFactory = [plan](const RuntimeConfig&) {
            return std::make_shared<FakeInstallerEngine>(plan, std::map<InstallStep, FakeStepOutcome>{},
                                                         std::make_shared<SystemWallClock>(),
                                                         std::chrono::milliseconds(20));
        };
        AppState::Seams seams = makeQtSeams();
        seams.copyToClipboard = [](const std::string&) {};
        seams.openFolder = [](const std::string&) { return true; };
        seams.supportDirectory = QDir::temp().filePath("kestrune-wizard-run").toStdString();
        auto model = AppState::make(environment, std::move(seams));
        MainWindow window(model);
        window.show();
        waitFor([&] { return window.isVisible(); });

        press(&window, Qt::Key_Return);
        waitFor([&] { return model->stage() == AppState::Stage::account; });
        window.findChild<BrandRadio*>(QStringLiteral("modeApiKey"))->click();
        auto* key = window.findChild<QLineEdit*>(QStringLiteral("apiKeyField"));
        key->setFocus();
        for (const QChar c : QStringLiteral("sk-benchmark")) {
            QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(key, &typed);
        }
        press(key, Qt::Key_Return);
        if (!waitFor([&] { return model->stage() == AppState::Stage::result; })) {
            state.SkipWithError("the run did not reach the result screen");
            break;
        }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // Linux reports KiB
}

BENCHMARK(BM_WholeScriptedRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
