#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "Engine/InstallEventStream.h"

namespace {

using namespace kestrune;

class QueueUi final : public UiExecutor {
public:
    void post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
    void postAfter(std::chrono::milliseconds, std::function<void()>) override {}
    void drain() {
        while (!posted_.empty()) {
            auto work = std::move(posted_.front());
            posted_.pop_front();
            work();
        }
    }

private:
    std::deque<std::function<void()>> posted_;
};

// The log file's writes are the background's business; only the UI thread's share is measured.
class DroppingRunner final : public BackgroundRunner {
public:
    void run(std::function<void()>) override {}
};

class SinkEngine final : public InstallerEngine {
public:
    InstallEventStream run(const AccountInput&) const override {
        auto pipe = InstallEventPipe::make();
        sink = pipe.sink;
        return std::move(pipe.stream);
    }
    mutable std::optional<InstallEventSink> sink;
};

// A whole run's events through the model: the stream, the drain on the UI thread, the progress, the log
// and a listener that looks at the state like a console does. Should grow linearly with the events.
void BM_AppStateAppliesEvents(benchmark::State& state) {
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto ui = std::make_shared<QueueUi>();
        auto engine = std::make_shared<SinkEngine>();
        AppEnvironment environment{[engine](const RuntimeConfig&) { return engine; }, sampleZandrel()};
        AppState::Seams seams;
        seams.ui = ui;
        seams.background = std::make_shared<DroppingRunner>();
        seams.supportDirectory = "/nonexistent";
        auto model = AppState::make(environment, std::move(seams));
        std::size_t shown = 0;
        model->setListener([&](AppState::Change change) {
            if (change == AppState::Change::logAppended) {
                shown += model->log().back().message.size();
            }
        });
        model->startInstall();
        ui->drain();
        state.ResumeTiming();

        for (int i = 0; i < count; ++i) {
            engine->sink->yield(InstallEvent{InstallStep::installCodexCLI,
                                             InstallStatus::running,
                                             "npm http fetch GET 200 package " + std::to_string(i),
                                             std::nullopt,
                                             std::nullopt,
                                             {}});
        }
        engine->sink->finish();
        ui->drain();
        benchmark::DoNotOptimize(shown);
        if (model->log().size() != static_cast<std::size_t>(count) || model->isRunning()) {
            state.SkipWithError("the run did not end with every event applied");
        }

        state.PauseTiming();
        model.reset();
        engine->sink.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppStateAppliesEvents)->RangeMultiplier(10)->Range(100, 100000)->Complexity(benchmark::oN);

}  // namespace
