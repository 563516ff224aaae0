#include <benchmark/benchmark.h>

#include <QApplication>

#include <string>
#include <vector>

#include "Design/LogConsole.h"

using namespace kestrune;

namespace {

InstallEvent sample(int index) {
    InstallEvent event;
    event.step = InstallStep::installCodexCLI;
    event.status = index % 7 == 0 ? InstallStatus::succeeded : InstallStatus::running;
    event.message = "npm http fetch GET 200 https://registry.example/pkg-" + std::to_string(index) + " 35ms";
    if (index % 3 == 0) {
        event.redactedDetail = "cache miss";
    }
    return event;
}

// One appended event on a shown console that already holds `range(0)` events, including the layout and
// painting the event loop does next. Flat from 1,000 to 100,000 rows (within 1.5x) means an append costs its
// row only.
void appendOneEvent(benchmark::State& state, LogConsole::Style style) {
    const int existing = int(state.range(0));
    std::vector<InstallEvent> log;
    for (int i = 0; i < existing; ++i) {
        log.push_back(sample(i));
    }
    LogConsole console(style);
    console.resize(640, 420);
    console.show();
    console.setEvents(log);
    QApplication::processEvents();

    int index = existing;
    for (auto _ : state) {
        const InstallEvent event = sample(index++);
        console.appendEvents({&event, 1});
        QApplication::processEvents();
    }
    state.counters["rows"] = console.rowCount();
}

void BM_LogConsoleAppendProgress(benchmark::State& state) {
    appendOneEvent(state, LogConsole::Style::progress);
}
void BM_LogConsoleAppendAdvanced(benchmark::State& state) {
    appendOneEvent(state, LogConsole::Style::advanced);
}

// A fixed number of iterations keeps the console close to its starting size, so the two sizes stay apart.
BENCHMARK(BM_LogConsoleAppendProgress)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogConsoleAppendAdvanced)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
