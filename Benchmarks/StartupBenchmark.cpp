// Time from process start to the first painted window: the wizard beside a bare Qt Widgets program that
// shows one empty main window, both under the offscreen platform, timed from the outside by a preloaded
// probe (Benchmarks/Support/FirstPaintProbe.cpp). Build in a Release folder with
// -DKESTRUNE_BUILD_BENCHMARKS=ON.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Starts `program` with the probe preloaded and returns the nanoseconds to its first painted window, or -1.
std::int64_t timeToFirstPaint(const std::string& program, const std::string& home) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        return -1;
    }
    std::vector<std::string> variables = {
        "QT_QPA_PLATFORM=offscreen",
        "HOME=" + home,
        "XDG_RUNTIME_DIR=" + home,
        "LD_PRELOAD=" KESTRUNE_PROBE_LIBRARY,
        "KESTRUNE_PROBE_FD=" + std::to_string(pipeFds[1]),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    const std::int64_t started = monotonicNanoseconds();
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    ::close(pipeFds[1]);
    std::string reply;
    char buffer[64];
    ssize_t count = 0;
    while ((count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    if (reply.empty()) {
        return -1;
    }
    return std::stoll(reply) - started;
}

void measure(benchmark::State& state, const std::string& program) {
    char folder[] = "/tmp/kestrune-startup-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : state) {
        const std::int64_t nanoseconds = timeToFirstPaint(program, folder);
        if (nanoseconds < 0) {
            state.SkipWithError(("no painted window from " + program).c_str());
            break;
        }
        state.SetIterationTime(static_cast<double>(nanoseconds) / 1e9);
    }
    std::system((std::string("rm -rf ") + folder).c_str());
}

void BM_FirstPaintBareQtWindow(benchmark::State& state) {
    measure(state, KESTRUNE_BINARY_DIR "/kestrune_bare_window");
}
void BM_FirstPaintWizard(benchmark::State& state) {
    measure(state, KESTRUNE_BINARY_DIR "/kestrune");
}

BENCHMARK(BM_FirstPaintBareQtWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstPaintWizard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
