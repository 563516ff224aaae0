// What one run costs beyond launching and waiting for the child: pipes, the poll loop, output decoding.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "Installers/FoundationCommandRunner.h"

extern char** environ;

namespace {

void BM_FoundationCommandRunnerTrue(benchmark::State& state) {
    const kestrune::FoundationCommandRunner runner;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runner.run("/bin/true", {}, 60));
    }
}
BENCHMARK(BM_FoundationCommandRunnerTrue)->Unit(benchmark::kMicrosecond);

void BM_BarePosixSpawnTrue(benchmark::State& state) {
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_BarePosixSpawnTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
