/*
 * Wraps an AppState in a gtest fixture whose seams are all replaced by recorders: a manual UI
 * executor, a manual background runner, a pipe engine whose events the test yields, and lambdas
 * that log clipboard text, opened folders and the configs passed to the client and engine
 * factories. SetUp builds the state. Tests then drive it, call settle() to run the queued work
 * until nothing is left, and read the recorded vectors. TearDown releases the state before
 * dropping unrun background work and joining background tasks.
 */
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "KestruneAppModelTests/Support/ManualExecutor.h"
#include "KestruneAppModelTests/Support/PipeEngine.h"
#include "NewAPI/NewApiClient.h"
#include "Support/BackgroundTasks.h"
#include "Support/RecordingNewApiTransport.h"
#include "Support/TempHome.h"

namespace kestrune::testing {

// Stamps every event with the same fixed time and leaves the fourth field empty, so events from
// this helper differ only in step, status, message and detail.
inline InstallEvent event(InstallStep step, InstallStatus status, std::string message,
                          std::optional<std::string> detail = std::nullopt) {
    return InstallEvent{step,
                        status,
                        std::move(message),
                        std::nullopt,
                        std::move(detail),
                        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
}

// A model on a manual UI thread and a manual background runner, with an engine whose events the test
// yields. The listener's record of changes is `changes`; the clipboard and the folder opener record what
// they were given.
class AppStateFixture : public ::testing::Test {
protected:
    void SetUp() override { state = makeState(); }

    void TearDown() override {
        // The model goes first, then queued background work that never ran, and only then does
        // joinAll wait. This keeps a test that leaves work queued from ending with that work still
        // holding the runner.
        state.reset();
        background->discard();
        BackgroundTasks::joinAll();
    }

    static RuntimeConfig testConfig() {
        RuntimeConfig config = sampleZandrel();
        config.appName = "Demo App";
        config.apiOrigin = "https://relay.test/";
        // Clears both installer-risk key fields, so the model runs with no risk key configured.
        config.installerRiskPublicKeyBase64.reset();
        config.installerRiskPublicKeyId.reset();
        return config;
    }

    AppState::Seams seams() {
        AppState::Seams seams;
        seams.ui = ui;
        seams.background = background;
        // Each config is recorded before the maker is checked, so clientConfigs also counts
        // attempts that fail. With no clientMaker, the thrown message is the error text the widget
        // tests expect to see.
        seams.makeClient = [this](const RuntimeConfig& config) {
            clientConfigs.push_back(config);
            if (!clientMaker) {
                throw std::runtime_error("no client in this test");
            }
            return clientMaker(config);
        };
        seams.copyToClipboard = [this](const std::string& text) { clipboard.push_back(text); };
        seams.openFolder = [this](const std::string& path) {
            opened.push_back(path);
            // The folder opener reports whatever the test put in openSucceeds, which is true
            // unless the test sets it otherwise.
            return openSucceeds;
        };
        seams.supportDirectory = home.file("support");
        // The model's clock is pinned at 1,800,000,000 seconds, apart from the 1,700,000,000 used
        // for event times.
        seams.clock = std::make_shared<FixedWallClock>(
            std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
        return seams;
    }

    std::shared_ptr<AppState> makeState(RuntimeConfig config = testConfig(),
                                        std::optional<AppState::Seams> given = std::nullopt) {
        AppEnvironment environment;
        environment.runtimeConfig = std::move(config);
        // Every run shares the one PipeEngine, so the test's engine pointer always reaches the
        // latest run. Each config asked for is logged in engineConfigs.
        environment.engineFactory = [this](const RuntimeConfig& config) -> std::shared_ptr<InstallerEngine> {
            engineConfigs.push_back(config);
            return engine;
        };
        // Seams passed by the caller replace the recording ones wholesale.
        auto made = AppState::make(environment, given ? std::move(*given) : seams());
        // The listener is set only after make returns, so any change emitted during construction
        // is not in `changes`.
        made->setListener([this](AppState::Change change) { changes.push_back(change); });
        return made;
    }

    // Clients over one scripted transport.
    void useTransport() {
        // The lambda captures its own copy of the transport pointer, so every client made shares
        // the one scripted transport.
        clientMaker = [transport = transport](const RuntimeConfig& config) {
            return std::make_shared<NewApiClient>(config.apiOrigin, transport, 20);
        };
    }

    // Runs background work and UI work until neither has any left.
    void settle() {
        // Work on either side may queue work on the other. For example, a background task that
        // posts one UI callback gives 1+0, then 0+1, then 0+0, and the loop stops only on a pass
        // where neither ran anything.
        while (background->runAll() + ui->drain() > 0) {
        }
    }

    // A run that ends with these events, drained and released.
    void completeRun(const std::vector<InstallEvent>& events) {
        state->startInstall();
        for (const auto& each : events) {
            // Events reach the model through the latest run's sink, which only exists once
            // startInstall has called the engine.
            engine->sink().yield(each);
        }
        engine->sink().finish();
        // Finishing ends the stream, and releasing the sink stands for the run's thread ending;
        // settle then delivers all of it.
        engine->release();
        settle();
    }

    TempHome home;
    std::shared_ptr<ManualExecutor> ui = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualRunner> background = std::make_shared<ManualRunner>();
    std::shared_ptr<PipeEngine> engine = std::make_shared<PipeEngine>();
    std::shared_ptr<RecordingNewApiTransport> transport = std::make_shared<RecordingNewApiTransport>();
    AppState::ClientMaker clientMaker;
    std::vector<RuntimeConfig> engineConfigs;
    std::vector<RuntimeConfig> clientConfigs;
    std::vector<std::string> clipboard;
    std::vector<std::string> opened;
    bool openSucceeds = true;
    std::vector<AppState::Change> changes;
    std::shared_ptr<AppState> state;
};

}  // namespace kestrune::testing
