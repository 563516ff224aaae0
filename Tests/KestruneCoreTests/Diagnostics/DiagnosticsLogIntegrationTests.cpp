/*
 * Tests the diagnostics log folder. The tests check the three file paths, how install events are
 * appended as single JSON lines and read back, and how strictly or leniently lines are parsed.
 * They also check whether concurrent appends keep each line whole, how the two report files are
 * replaced, and which failures surface as system errors. Each test works inside its own temporary
 * home, so the files start out absent.
 */
#include "Diagnostics/DiagnosticsLog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

// Converts milliseconds since the clock's epoch into the time point stored in an event.
std::chrono::system_clock::time_point atMilliseconds(std::int64_t milliseconds) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds));
}

InstallEvent event(InstallStep step, InstallStatus status, std::string message,
                   std::optional<double> progress, std::optional<std::string> detail,
                   std::int64_t milliseconds) {
    return InstallEvent{
        step, status, std::move(message), progress, std::move(detail), atMilliseconds(milliseconds)};
}

TEST(DiagnosticsLog, PathsLieInTheAppFolder) {
    // The trailing slash on the base is not doubled, and the app name is added as a subfolder.
    const DiagnosticsLog log("/var/logs/", "Kestrune");
    EXPECT_EQ(log.directory(), "/var/logs/Kestrune");
    EXPECT_EQ(log.eventsPath(), "/var/logs/Kestrune/install-events.jsonl");
    EXPECT_EQ(log.reportPath(), "/var/logs/Kestrune/diagnostic-report.json");
    EXPECT_EQ(log.supportReportPath(), "/var/logs/Kestrune/support-report-redacted.txt");

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // A relative base is resolved against the current directory. With no app name, the given
    // directory is used as it is.
    EXPECT_EQ(DiagnosticsLog("logs", "Kestrune").directory(), FileSystem::join(cwd, "logs/Kestrune"));
    EXPECT_EQ(DiagnosticsLog("/given/dir").directory(), "/given/dir");
}

TEST(DiagnosticsLog, AppendsCompactLinesAndReadsThemBack) {
    const TempHome home;
    const DiagnosticsLog log(home.file("Library/Logs"), "Kestrune");
    // The timestamps show the written format: seconds with exactly three decimals, so
    // 1700000000123 ms becomes 1700000000.123 and -1500 ms becomes -1.500. Progress is written
    // with four decimals. Keys are sorted. Absent progress or detail is left out, but an empty
    // detail is written. The detail is stored under redactedDetail.
    const std::vector<InstallEvent> events = {
        event(InstallStep::checkNode, InstallStatus::running, "检查 \"Node\"", 0.5, "detail", 1700000000123),
        event(InstallStep::complete, InstallStatus::succeeded, "done", std::nullopt, std::nullopt, 5),
        event(InstallStep::checkNPM, InstallStatus::failed, "rounded", 1.0 / 3.0, "", -1500),
    };

    // The first append creates the missing folders and the file.
    log.appendEvent(events[0]);
    EXPECT_EQ(home.read("Library/Logs/Kestrune/install-events.jsonl"),
              "{\"message\":\"检查 \\\"Node\\\"\",\"progress\":0.5000,\"redactedDetail\":\"detail\","
              "\"status\":\"running\",\"step\":\"checkNode\",\"timestamp\":1700000000.123}\n");
    log.appendEvent(events[1]);
    log.appendEvent(events[2]);
    EXPECT_EQ(home.read("Library/Logs/Kestrune/install-events.jsonl"),
              "{\"message\":\"检查 \\\"Node\\\"\",\"progress\":0.5000,\"redactedDetail\":\"detail\","
              "\"status\":\"running\",\"step\":\"checkNode\",\"timestamp\":1700000000.123}\n"
              "{\"message\":\"done\",\"status\":\"succeeded\",\"step\":\"complete\",\"timestamp\":0.005}\n"
              "{\"message\":\"rounded\",\"progress\":0.3333,\"redactedDetail\":\"\",\"status\":\"failed\","
              "\"step\":\"checkNPM\",\"timestamp\":-1.500}\n");

    std::vector<InstallEvent> expected = events;
    // Reading back yields the rounded value written to disk (0.3333), not one third.
    expected[2].progress = 0.3333;
    EXPECT_EQ(log.readEvents(), expected);
}

TEST(DiagnosticsLog, LeavesANonFiniteProgressOut) {
    const TempHome home;
    const DiagnosticsLog log(home.file("logs"));
    // NaN and infinity are left out of the line altogether, and the line still reads back as an
    // event.
    for (double progress :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        log.appendEvent(
            event(InstallStep::checkNode, InstallStatus::running, "m", progress, std::nullopt, 0));
    }
    EXPECT_EQ(home.read("logs/install-events.jsonl"),
              "{\"message\":\"m\",\"status\":\"running\",\"step\":\"checkNode\",\"timestamp\":0.000}\n"
              "{\"message\":\"m\",\"status\":\"running\",\"step\":\"checkNode\",\"timestamp\":0.000}\n");
    EXPECT_EQ(log.readEvents().size(), 2u);
}

TEST(DiagnosticsLog, ReadsLeniently) {
    struct Case {
        const char* name;
        std::string contents;
        std::vector<InstallEvent> expected;
    };
    const std::string line = R"({"message":"m","status":"running","step":"checkNode","timestamp":1.25})";
    const InstallEvent plain =
        event(InstallStep::checkNode, InstallStatus::running, "m", std::nullopt, std::nullopt, 1250);
    // Reading skips blank lines and ignores unknown members. It treats a progress that is not a
    // number, or a detail that is not text, as absent. The timestamp 125E-2 reads as 1.25 s, which
    // is 1250 ms. A file whose bytes are not valid UTF-8 yields no events rather than an error.
    const Case cases[] = {
        {"empty file", "", {}},
        {"blank lines between events", "\n\n" + line + "\n\n\n" + line, {plain, plain}},
        {"progress as text and an unknown member",
         R"({"extra":[1],"message":"m","progress":"0.5","status":"running","step":"checkNode","timestamp":1.25})",
         {plain}},
        {"detail of another type",
         R"({"message":"m","redactedDetail":7,"status":"running","step":"checkNode",)"
         R"("timestamp":125E-2})",
         {plain}},
        {"bytes that are not UTF-8", line + "\n\xFF\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempHome home;
        home.write("logs/install-events.jsonl", c.contents);
        EXPECT_EQ(DiagnosticsLog(home.file("logs")).readEvents(), c.expected);
    }

    const TempHome home;
    // Neither a missing folder nor a folder in place of the events file is an error; both yield no
    // events.
    EXPECT_TRUE(DiagnosticsLog(home.file("missing")).readEvents().empty());
    FileSystem::createDirectories(home.file("folder/install-events.jsonl"));
    EXPECT_TRUE(DiagnosticsLog(home.file("folder")).readEvents().empty());
}

TEST(DiagnosticsLog, FirstBadLineFailsTheWholeRead) {
    struct Case {
        const char* name;
        std::string contents;
        bool invalidEvent;  // else the JSON reader's own error
    };
    const std::string good = R"({"message":"m","status":"running","step":"checkNode","timestamp":1.5})";
    // Every failure is a syntax error. Cases flagged true get the message for an invalid event
    // line. Cases flagged false keep the JSON reader's own message. A timestamp too large for the
    // clock is rejected as an invalid event.
    const Case cases[] = {
        {"torn last line", good + "\n" + R"({"message":"m","status":"runn)", false},
        // "\r\n" is one character and no separator, so two such lines run together.
        {"CR LF line endings", good + "\r\n" + good + "\r\n", false},
        {"an array", "[1]", true},
        {"an empty object", "{}", true},
        {"unknown step", R"({"message":"m","status":"running","step":"CheckNode","timestamp":1})", true},
        {"unknown status", R"({"message":"m","status":"flying","step":"checkNode","timestamp":1})", true},
        {"message missing", R"({"status":"running","step":"checkNode","timestamp":1})", true},
        {"timestamp as text", R"({"message":"m","status":"running","step":"checkNode","timestamp":"1"})",
         true},
        {"timestamp beyond the clock",
         R"({"message":"m","status":"running","step":"checkNode","timestamp":1e300})", true},
        {"bad line after good ones", good + "\n" + good + "\n{\"message\":1}\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempHome home;
        home.write("logs/install-events.jsonl", c.contents);
        try {
            DiagnosticsLog(home.file("logs")).readEvents();
            ADD_FAILURE() << "read did not fail";
        } catch (const PythonJSONError& error) {
            EXPECT_EQ(error.kind(), PythonJSONError::Kind::syntax);
            EXPECT_EQ(error.message() == "invalid install event line", c.invalidEvent) << error.what();
        }
    }
}

TEST(DiagnosticsLog, ConcurrentAppendsNeverInterleaveWithinALine) {
    const TempHome home;
    const DiagnosticsLog log(home.file("logs"));
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 100;
    {
        // The inner block ends before reading, so the jthreads join and every append has finished
        // before the log is read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&log, t] {
                // Long lines, so that a write split in pieces would show.
                const std::string message(20000, static_cast<char>('a' + t));
                for (int i = 0; i < kLinesEach; ++i) {
                    log.appendEvent(event(InstallStep::checkNode, InstallStatus::running, message,
                                          std::nullopt, std::nullopt, i));
                }
            });
        }
    }
    const std::vector<InstallEvent> events = log.readEvents();
    // 8 threads times 100 lines gives 800 events. Each event must read back at its full 20000
    // characters, in a single letter, with each writer's letter counted 100 times.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::vector<int> perWriter(kThreads);
    for (const auto& read : events) {
        ASSERT_EQ(read.message.size(), 20000u);
        ASSERT_EQ(read.message.find_first_not_of(read.message.front()), std::string::npos);
        ++perWriter[read.message.front() - 'a'];
    }
    EXPECT_EQ(perWriter, std::vector<int>(kThreads, kLinesEach));
}

TEST(DiagnosticsLog, WritesReportsWhole) {
    const TempHome home;
    const DiagnosticsLog log(home.file("logs/Kestrune"));

    log.writeReportJSON(JSONValue::object(
        {{"b", JSONValue::integer(1)}, {"a", JSONValue::array({JSONValue::boolean(true), JSONValue()})}}));
    // The report is written as JSON with sorted keys, an indent of two spaces and a final newline.
    EXPECT_EQ(home.read("logs/Kestrune/diagnostic-report.json"),
              "{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}\n");

    log.writeSupportReport("old");
    log.writeSupportReport("第一行\nlast line");
    // The second write replaces the first completely, and the text gets no added newline.
    EXPECT_EQ(home.read("logs/Kestrune/support-report-redacted.txt"), "第一行\nlast line");
}

TEST(DiagnosticsLog, WriteFailuresThrowAndLeaveOtherFilesAlone) {
    const TempHome home;
    home.write("logs/occupied", "a file where the folder should be");
    const DiagnosticsLog blocked(home.file("logs/occupied"));
    const InstallEvent any =
        event(InstallStep::checkNode, InstallStatus::running, "m", std::nullopt, std::nullopt, 0);
    // A file standing where the folder should be makes all three writes throw, and the file itself
    // is left unchanged.
    EXPECT_THROW(blocked.appendEvent(any), std::system_error);
    EXPECT_THROW(blocked.writeReportJSON(JSONValue()), std::system_error);
    EXPECT_THROW(blocked.writeSupportReport("x"), std::system_error);
    EXPECT_EQ(home.read("logs/occupied"), "a file where the folder should be");

    const DiagnosticsLog log(home.file("logs/app"));
    log.writeSupportReport("kept");
    FileSystem::createDirectories(home.file("logs/app/install-events.jsonl"));
    // A folder at the events path makes appending throw, while the support report written earlier
    // stays unchanged.
    EXPECT_THROW(log.appendEvent(any), std::system_error);
    EXPECT_EQ(home.read("logs/app/support-report-redacted.txt"), "kept");
}

}  // namespace
}  // namespace kestrune
