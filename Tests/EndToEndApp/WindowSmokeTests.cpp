#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/PythonText.h"
#include "Support/Regex.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Error output the program may print under a bare X server; anything else is a fault.
const char* const kAllowedErrorLines[] = {
    R"(^Fontconfig (warning|error): .*$)",
    R"(^qt\.qpa\.xcb: .*$)",
    R"(^Warning: Ignoring XDG_SESSION_TYPE=.*$)",
    R"(^xkbcommon: .*$)",
    R"(^libEGL warning: .*$)",
    R"(^MESA: .*$)",
};

// The real program under a virtual X server, started and ended the way a desktop session does.
TEST(WindowSmokeTests, StartsShowsItsWindowAndClosesOnSIGTERM) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run or xwininfo is missing: no virtual X server to start";
    }
    testing::TempHome temp;
    const std::string runtimeDirectory = temp.file("run");
    FileSystem::createDirectories(runtimeDirectory, 0700);
    ::chmod(runtimeDirectory.c_str(), 0700);
    const std::string errors = temp.file("stderr.txt");
    const std::string report = temp.file("report.txt");

    const std::string script = R"(#!/bin/bash
set -u
"$KESTRUNE_BINARY" 2>"$ERRORS" &
pid=$!
shown=no
for _ in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Varnelo API Kestrune"'; then shown=yes; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
wait "$pid"
echo "exit=$? shown=$shown" >"$REPORT"
)";
    const std::string scriptPath = temp.write("smoke.sh", script);
    const std::string command =
        "env QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: HOME=" + quoted(temp.path()) +
        " XDG_RUNTIME_DIR=" + quoted(runtimeDirectory) +
        " KESTRUNE_BINARY=" + quoted(std::string(KESTRUNE_BINARY_DIR) + "/kestrune") +
        " ERRORS=" + quoted(errors) + " REPORT=" + quoted(report) + " xvfb-run -n " +
        std::to_string(100 + ::getpid() % 800) + " -a" + " -s '-screen 0 1280x800x24 -nolisten tcp' bash " +
        quoted(scriptPath) + " >" + quoted(temp.file("xvfb.txt")) + " 2>&1";
    // No session bus, as on a build machine: otherwise libdbus's connection-lifetime allocations, loaded late
    // by Qt, now and then escape the leak checker's suppressions. Each test process searches for a free
    // display from its own number, so runs at the same time (several checkouts on one machine) do not race
    // for the first free one.
    const int status = std::system(command.c_str());
    const std::string xvfbOutput = FileSystem::readFile(temp.file("xvfb.txt"));
    if (!FileSystem::exists(report) && xvfbOutput.find("Xvfb failed to start") != std::string::npos) {
        GTEST_SKIP() << "no X server could be started: " << xvfbOutput;
    }
    const std::string errorOutput = FileSystem::exists(errors) ? FileSystem::readFile(errors) : std::string();
    ASSERT_EQ(status, 0) << xvfbOutput << errorOutput;
    EXPECT_EQ(FileSystem::readFile(report), "exit=0 shown=yes\n") << errorOutput << xvfbOutput;

    std::vector<std::string> unexpected;
    for (const auto& line : PythonText::splitLines(errorOutput, false)) {
        if (line.empty()) {
            continue;
        }
        bool allowed = false;
        for (const char* pattern : kAllowedErrorLines) {
            allowed = allowed || Regex(pattern).search(line);
        }
        if (!allowed) {
            unexpected.push_back(line);
        }
    }
    EXPECT_TRUE(unexpected.empty()) << ::testing::PrintToString(unexpected);
}

}  // namespace
}  // namespace kestrune
