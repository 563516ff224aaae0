#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "Design/Theme.h"

// Widget benchmarks need a QApplication; offscreen unless the caller picked a platform.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    kestrune::Theme::applyTo(application);
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
