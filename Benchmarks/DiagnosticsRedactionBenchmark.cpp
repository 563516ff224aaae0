#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Diagnostics/DiagnosticsRedaction.h"
#include "Diagnostics/InstallerDebugReportBuilder.h"

namespace {

using Secrets = std::vector<std::optional<std::string>>;

const Secrets& secrets() {
    static const Secrets values = {"correct horse battery", "REDEEM-8F3K-22QX",
                                   "sk-live0123456789abcdefABCDEF", std::nullopt, ""};
    return values;
}

// An installer log of about `size` bytes: mostly plain progress lines, some Chinese ones, and now and then
// the secrets, other keys and bearer headers.
const std::string& installerLog(std::size_t size) {
    static std::map<std::size_t, std::string> logs;
    auto& log = logs[size];
    if (!log.empty()) {
        return log;
    }
    for (int i = 0; log.size() < size; ++i) {
        const std::string n = std::to_string(i);
        log += "[2026-01-01 12:00:00] npm http fetch GET 200 https://registry.example/pkg-" + n +
               " 35ms (cache miss) tasks=" + n + "\n";
        if (i % 10 == 0) {
            log += "正在安装 Codex CLI：已下载 " + n + " 个文件，风险信封 已生成。\n";
        }
        if (i % 50 == 0) {
            log += "login password=correct horse battery code=REDEEM-8F3K-22QX\n";
        }
        if (i % 70 == 0) {
            log += "Authorization: Bearer sk-live0123456789abcdefABCDEF; other sk-" + n + "xyz.abc_def\n";
        }
    }
    log.resize(size);
    while (!log.empty() && (static_cast<unsigned char>(log.back()) & 0xC0) == 0x80) {
        log.pop_back();  // never half a character
    }
    if (!log.empty() && static_cast<unsigned char>(log.back()) >= 0xC0) {
        log.pop_back();
    }
    return log;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    lines.push_back(text.substr(from));
    return lines;
}

void setBytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void BM_SanitizeText(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string& log = installerLog(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::DiagnosticsRedaction::sanitizeText(log, secrets()));
    }
    setBytes(state, size);
}

void BM_ReportScrub(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string& log = installerLog(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrune::InstallerDebugReportBuilder::detail::scrub(log, secrets()));
    }
    setBytes(state, size);
}

// The log both as the progress messages and as the diagnostic text, so every field is filled and the
// diagnostic text is scrubbed and clipped whole.
void BM_ReportBuild(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::string& log = installerLog(size);
    const std::vector<std::string> messages = linesOf(log);
    kestrune::InstallResult result;
    result.succeeded = false;
    result.failedStep = kestrune::InstallStep::installCodexCLI;
    result.message = messages.back();
    const kestrune::InstallerDebugReportMetadata metadata{"linux",
                                                          "Debian GNU/Linux 12",
                                                          "x86_64",
                                                          "1.0.0",
                                                          "1",
                                                          "Kestrune/1.0.0",
                                                          "site",
                                                          "https://console.example",
                                                          "https://api.example/v1"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            kestrune::InstallerDebugReportBuilder::build(result, messages, metadata, log, secrets()));
    }
    setBytes(state, size);
}

void sizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SanitizeText)->Apply(sizes);
BENCHMARK(BM_ReportScrub)->Apply(sizes);
BENCHMARK(BM_ReportBuild)->Apply(sizes);

}  // namespace
