#pragma once
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "Bridge/AppStateSignals.h"
#include "Design/Theme.h"
#include "Features/Root/MainWindow.h"
#include "Features/Root/RootView.h"
#include "Features/Root/StageView.h"
#include "KestruneAppModelTests/Support/AppStateFixture.h"
#include "KestruneAppModelTests/Support/ManualExecutor.h"
#include "KestruneAppModelTests/Support/PipeEngine.h"
#include "KestruneAppTests/Support/WidgetTesting.h"
#include "Support/BackgroundTasks.h"
#include "Support/TempHome.h"

namespace kestrune::testing {

// The real window over a view model whose UI work, background work and engine the test drives: nothing
// happens until settle() runs it, so every check sees one defined moment.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void TearDown() override {
        window.reset();
        state.reset();
        background->discard();
        BackgroundTasks::joinAll();
    }

    void open(RuntimeConfig config = sampleZandrel()) {
        AppEnvironment environment;
        environment.runtimeConfig = std::move(config);
        environment.engineFactory = [this](const RuntimeConfig& config) -> std::shared_ptr<InstallerEngine> {
            engineConfigs.push_back(config);
            return engine;
        };
        AppState::Seams seams;
        seams.ui = ui;
        seams.background = background;
        // No service unless a test scripts one through `transport`.
        seams.makeClient = [this](const RuntimeConfig& config) -> std::shared_ptr<NewApiClient> {
            if (!useTransport) {
                throw std::runtime_error("no service in widget tests");
            }
            return std::make_shared<NewApiClient>(config.apiOrigin, transport, 20);
        };
        seams.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
        seams.openFolder = [this](const std::string& path) {
            opened.push_back(path);
            return true;
        };
        seams.supportDirectory = home.file("support");
        state = AppState::make(environment, std::move(seams));
        window = std::make_unique<MainWindow>(state);
        ASSERT_TRUE(showActive(*window));
        settle();
    }

    void settle() {
        for (int round = 0; round < 3; ++round) {
            while (background->runAll() + ui->drain() > 0) {
            }
            QApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* find(const char* name) const {
        return window->findChild<T*>(QString::fromUtf8(name));
    }

    QAbstractButton* button(const char* name) const { return find<QAbstractButton>(name); }

    // Types into the focused widget the way a person does.
    void type(QWidget* field, const QString& text) {
        field->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(field, text);
        settle();
    }

    void pressReturn(QWidget* target = nullptr) {
        QWidget* receiver = target ? target : QApplication::focusWidget();
        QTest::keyClick(receiver ? receiver : window.get(), Qt::Key_Return);
        settle();
    }

    void startRun() {
        state->setStage(AppState::Stage::account);
        state->setAccountMode(AccountInput::Mode::apikey);
        state->setApiKey("sk-test");
        state->startInstall();
        settle();
    }

    void yield(const std::vector<InstallEvent>& events) {
        for (const auto& each : events) {
            engine->sink().yield(each);
        }
        settle();
    }

    void finish(std::optional<InstallError> error = std::nullopt) {
        if (error) {
            engine->sink().finish(*error);
        } else {
            engine->sink().finish();
        }
        engine->release();
        settle();
    }

    TempHome home;
    std::shared_ptr<ManualExecutor> ui = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualRunner> background = std::make_shared<ManualRunner>();
    std::shared_ptr<PipeEngine> engine = std::make_shared<PipeEngine>();
    std::shared_ptr<RecordingNewApiTransport> transport = std::make_shared<RecordingNewApiTransport>();
    bool useTransport = false;
    std::vector<RuntimeConfig> engineConfigs;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened;
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
};

}  // namespace kestrune::testing
