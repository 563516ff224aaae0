/*
 * Tests the one-line format of risk-envelope diagnostics and the recorder that keeps the newest 32
 * records until they are drained. The recorder is driven alone, by concurrent writers beside a
 * draining thread, and by concurrent writers only. Drained lines are parsed back into writer and
 * sequence to check each writer's order and the bound.
 */
#include "InstallerRisk/InstallerRiskDiagnosticsRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <map>
#include <thread>

namespace kestrune {
namespace {

InstallerRiskEnvelopeDiagnostics built(std::string site, std::int64_t ts) {
    // Built outcome with nonce length 36 and sealed length 400; site names the writer and ts
    // serves as a sequence number in the concurrent tests.
    return {InstallerRiskEnvelopeOutcome::built, 36, ts, 400, std::move(site), "1.0"};
}

TEST(InstallerRiskEnvelopeDiagnostics, FormatsOneLinePerOutcome) {
    EXPECT_EQ(built("demo", 1700000000).format(),
              "安装风险信封: 已生成 (site=demo, ver=1.0, nonce_len=36, ts=1700000000, sealed_len=400)");
    // Skipped outcomes print only their reason and ignore the numbers and names they carry.
    EXPECT_EQ((InstallerRiskEnvelopeDiagnostics{InstallerRiskEnvelopeOutcome::skippedNoPublicKey, 1, 2, 3,
                                                "demo", "1.0"})
                  .format(),
              "安装风险信封: 已跳过 (未配置公钥，使用旧版请求体)");
    EXPECT_EQ((InstallerRiskEnvelopeDiagnostics{InstallerRiskEnvelopeOutcome::skippedBuildError, 1, 2, 3,
                                                "demo", "1.0"})
                  .format(),
              "安装风险信封: 已跳过 (生成失败，使用旧版请求体)");
    // Empty names and a negative ts are printed as given.
    EXPECT_EQ(
        (InstallerRiskEnvelopeDiagnostics{InstallerRiskEnvelopeOutcome::built, 0, -1, 0, "", ""}).format(),
        "安装风险信封: 已生成 (site=, ver=, nonce_len=0, ts=-1, sealed_len=0)");
}

TEST(InstallerRiskDiagnosticsRecorder, KeepsTheNewestThirtyTwoAndDrainsThem) {
    InstallerRiskDiagnosticsRecorder recorder;
    for (int i = 1; i <= 33; ++i) {
        // 33 records into a bound of 32, so ts=1 is dropped and ts=2 comes first.
        recorder.record(built("demo", i));
    }
    const auto lines = recorder.drainFormatted();
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines.front(), built("demo", 2).format());
    EXPECT_EQ(lines.back(), built("demo", 33).format());
    // Draining empties the recorder, which keeps recording afterwards.
    EXPECT_TRUE(recorder.drainFormatted().empty());

    recorder.record(built("demo", 34));
    EXPECT_EQ(recorder.drainFormatted(), std::vector<std::string>{built("demo", 34).format()});
}

// The site and the time stamp of a built line: which writer made it, and its sequence number.
std::pair<std::string, std::int64_t> writerAndSequence(const std::string& line) {
    // Site runs from after 'site=' to the next comma; from_chars reads the digits after 'ts=' and
    // stops at the comma after them, leaving -1 if none parse.
    const auto site = line.find("site=") + 5;
    const auto comma = line.find(',', site);
    const auto ts = line.find("ts=") + 3;
    std::int64_t sequence = -1;
    std::from_chars(line.data() + ts, line.data() + line.size(), sequence);
    return {line.substr(site, comma - site), sequence};
}

TEST(InstallerRiskDiagnosticsRecorder, ConcurrentRecordsAndDrainsLoseNoOrderAndKeepTheBound) {
    constexpr int writers = 8;
    constexpr int recordsEach = 300;
    InstallerRiskDiagnosticsRecorder recorder;
    std::atomic<bool> writing{true};
    std::vector<std::vector<std::string>> batches;

    // Drains while the writers run; batches is touched only on this thread until join().
    std::thread drainer([&] {
        while (writing) {
            batches.push_back(recorder.drainFormatted());
        }
    });
    {
        // The jthreads join when this scope ends, so every record is in before writing is cleared.
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&recorder, w] {
                for (int i = 0; i < recordsEach; ++i) {
                    recorder.record(built("w" + std::to_string(w), i));
                }
            });
        }
    }
    writing = false;
    drainer.join();
    // A final drain picks up records that came in after the drainer's last pass.
    batches.push_back(recorder.drainFormatted());

    // Every batch fits the bound, and each writer's records come out in the order it made them.
    std::map<std::string, std::int64_t> last;
    std::size_t total = 0;
    for (const auto& batch : batches) {
        EXPECT_LE(batch.size(), InstallerRiskDiagnosticsRecorder::capacity);
        total += batch.size();
        for (const auto& line : batch) {
            const auto [writer, sequence] = writerAndSequence(line);
            const auto previous = last.find(writer);
            if (previous != last.end()) {
                EXPECT_GT(sequence, previous->second) << line;
            }
            last[writer] = sequence;
        }
    }
    EXPECT_GT(total, 0u);
    // Records pushed out between drains are lost, so the total may fall short of what was written
    // but never exceed it.
    EXPECT_LE(total, static_cast<std::size_t>(writers * recordsEach));
    EXPECT_TRUE(recorder.drainFormatted().empty());
}

TEST(InstallerRiskDiagnosticsRecorder, KeepsExactlyTheLastThirtyTwoOfConcurrentWriters) {
    constexpr int writers = 8;
    constexpr int recordsEach = 100;
    InstallerRiskDiagnosticsRecorder recorder;
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < writers; ++w) {
            threads.emplace_back([&recorder, w] {
                for (int i = 0; i < recordsEach; ++i) {
                    recorder.record(built("w" + std::to_string(w), i));
                }
            });
        }
    }
    const auto lines = recorder.drainFormatted();
    ASSERT_EQ(lines.size(), 32u);
    // Each writer's final record is among the newest 32 unless 32 later ones pushed it out; the last record
    // of whichever writer finished last is surely there, and at the end.
    const auto [writer, sequence] = writerAndSequence(lines.back());
    // ts 99 is the final record of the writer that recorded last.
    EXPECT_EQ(sequence, recordsEach - 1) << lines.back();
    std::map<std::string, std::int64_t> last;
    for (const auto& line : lines) {
        const auto [w, s] = writerAndSequence(line);
        if (last.count(w)) {
            EXPECT_GT(s, last[w]) << line;
        }
        last[w] = s;
    }
}

}  // namespace
}  // namespace kestrune
