#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "NewAPI/NewApiRedaction.h"

namespace {

const std::vector<std::optional<std::string>>& secrets() {
    static const std::vector<std::optional<std::string>> values = {
        "correct horse battery", "REDEEM-8F3K-22QX", "sk-live0123456789abcdefABCDEF", std::nullopt, ""};
    return values;
}

// About 1 MiB of installer log: mostly plain progress lines, with the secrets and other keys now and then.
const std::string& typicalLog() {
    static const std::string text = [] {
        std::string log;
        for (int i = 0; log.size() < (1u << 20); ++i) {
            const std::string n = std::to_string(i);
            log += "[2026-01-01 12:00:00] npm http fetch GET 200 https://registry.example/pkg-" + n +
                   " 35ms (cache miss) tasks=" + n + "\n";
            if (i % 50 == 0) {
                log += "login password=correct horse battery code=REDEEM-8F3K-22QX\n";
            }
            if (i % 70 == 0) {
                log += "Authorization: Bearer sk-live0123456789abcdefABCDEF; other sk-" + n + "xyz.abc_def\n";
            }
        }
        return log;
    }();
    return text;
}

// A hostile shape: the prefix's letters everywhere, a real prefix rarely.
const std::string& prefixDenseLog() {
    static const std::string text = [] {
        std::string log;
        while (log.size() < (1u << 20)) {
            log += "sksk-sk sk-- ssk-a kkk-s";
        }
        return log;
    }();
    return text;
}

void BM_RedactTextTypicalLog(benchmark::State& state) {
    const std::string& log = typicalLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::NewApiRedaction::redactText(log, secrets()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_RedactTextTypicalLog)->Unit(benchmark::kMillisecond);

void BM_RedactTextPrefixDenseLog(benchmark::State& state) {
    const std::string& log = prefixDenseLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::NewApiRedaction::redactText(log, secrets()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_RedactTextPrefixDenseLog)->Unit(benchmark::kMillisecond);

void BM_RedactApiKeysTypicalLog(benchmark::State& state) {
    const std::string& log = typicalLog();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::NewApiRedaction::redactApiKeys(log));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_RedactApiKeysTypicalLog)->Unit(benchmark::kMillisecond);

}  // namespace
