#include "Installers/FoundationCommandRunner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Support/Cancellation.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::TempHome;

const std::string kShell = "/bin/sh";
constexpr double kGenerousTimeout = 60;

std::string readSmallFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

pid_t readPid(const std::string& path) {
    const std::string text = readSmallFile(path);
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

// Processes of a session that are not zombies. Every run gets a session of its own whose id is the child's
// pid, so this finds even grandchildren that were orphaned and left the parent tree.
std::vector<pid_t> livingMembersOfSession(pid_t session) {
    std::vector<pid_t> members;
#if defined(__linux__)
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return members;
    }
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) {
            continue;
        }
        const std::string stat = readSmallFile("/proc/" + std::string(name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) {
            continue;
        }
        // After the command: state, ppid, pgrp, session.
        const char state = stat[close + 2];
        int fields[3] = {};
        const char* cursor = stat.data() + close + 3;
        const char* end = stat.data() + stat.size();
        for (int& field : fields) {
            while (cursor < end && *cursor == ' ') {
                ++cursor;
            }
            cursor = std::from_chars(cursor, end, field).ptr;
        }
        if (fields[2] == session && state != 'Z' && state != 'X') {
            members.push_back(pid);
        }
    }
    ::closedir(proc);
#else
    (void)session;
#endif
    return members;
}

// Kills whatever a test left in a run's session, so that a failing test still leaves nothing behind.
class SessionSweeper {
public:
    explicit SessionSweeper(std::string rootPidFile) : rootPidFile_(std::move(rootPidFile)) {}
    ~SessionSweeper() {
        const pid_t session = readPid(rootPidFile_);
        if (session <= 0) {
            return;
        }
        for (const pid_t pid : livingMembersOfSession(session)) {
            ::kill(pid, SIGKILL);
        }
        eventually([session] { return livingMembersOfSession(session).empty(); }, 10s);
    }

private:
    std::string rootPidFile_;
};

// The system table, with every signal the runner sends recorded in order.
class RecordingProcessTable final : public ProcessTable {
public:
    std::optional<ProcessSnapshot> snapshot(std::int32_t id) const override { return system_.snapshot(id); }
    std::vector<std::int32_t> childProcessIDs(std::int32_t id) const override {
        return system_.childProcessIDs(id);
    }
    void sendSignal(std::int32_t id, int signalNumber) const override {
        {
            std::lock_guard lock(mutex_);
            signals_.emplace_back(id, signalNumber);
        }
        system_.sendSignal(id, signalNumber);
    }
    std::vector<std::pair<std::int32_t, int>> signals() const {
        std::lock_guard lock(mutex_);
        return signals_;
    }

private:
    SystemProcessTable system_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::int32_t, int>> signals_;
};

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// A query that cannot even open its pipe is a query that failed: it must not throw out of a termination
// that is still stopping a tree.
TEST(SystemProcessTable, QueriesSeeNothingWhenNoDescriptorIsLeft) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) {
        fillers.push_back(fd);
    }
    const int exhausted = errno;

    const SystemProcessTable table;
    std::optional<ProcessSnapshot> snapshot;
    std::vector<std::int32_t> children{-1};
    bool threw = false;
    try {
        snapshot = table.snapshot(::getpid());
        children = table.childProcessIDs(::getpid());
    } catch (const std::exception&) {
        threw = true;
    }
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);

    ASSERT_EQ(exhausted, EMFILE);
    EXPECT_FALSE(threw);
    EXPECT_EQ(snapshot, std::nullopt);
    EXPECT_TRUE(children.empty());
    // And the table works again once descriptors are free.
    EXPECT_NE(table.snapshot(::getpid()), std::nullopt);
}

TEST(FoundationCommandRunner, ReportsStatusAndBothStreams) {
    struct Case {
        const char* name;
        std::string script;
        CommandResult expected;
    };
    const Case cases[] = {
        {"success", "echo hello", {0, "hello\n", ""}},
        {"status and both streams", "printf out; printf err >&2; exit 3", {3, "out", "err"}},
        {"invalid UTF-8 becomes U+FFFD",
         "printf 'a\\377b'; printf '\\300' >&2",
         {0,
          "a\xEF\xBF\xBD"
          "b",
          "\xEF\xBF\xBD"}},
        {"a child ended by SIGKILL reports 9", "kill -KILL $$", {9, "", ""}},
        {"a child ended by SIGTERM reports 15", "kill -TERM $$", {15, "", ""}},
    };
    const FoundationCommandRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = runner.run(kShell, {"-c", c.script}, kGenerousTimeout);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(result.ok(), c.expected.exitCode == 0);
    }
}

TEST(FoundationCommandRunner, ReadsLargeOutputOnBothStreamsAtOnce) {
    // Either stream alone overfills a pipe: reading one while the child blocks on the other would hang.
    const FoundationCommandRunner runner;
    const CommandResult result = runner.run(kShell,
                                            {"-c",
                                             "head -c 3000000 /dev/zero | tr '\\0' o & head -c 3000000 "
                                             "/dev/zero | tr '\\0' e >&2; wait; echo end"},
                                            kGenerousTimeout);
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(result.stdout.size(), 3000004u);
    EXPECT_EQ(result.stdout.substr(result.stdout.size() - 4), "end\n");
    EXPECT_EQ(std::count(result.stdout.begin(), result.stdout.end(), 'o'), 3000000);
    ASSERT_EQ(result.stderr.size(), 3000000u);
    EXPECT_EQ(std::count(result.stderr.begin(), result.stderr.end(), 'e'), 3000000);
}

TEST(FoundationCommandRunner, GivesTheEnvironmentExactlyOrInheritsIt) {
    const FoundationCommandRunner runner;
    EXPECT_EQ(runner.run("/usr/bin/env", {}, Environment{}, std::nullopt, kGenerousTimeout),
              (CommandResult{0, "", ""}));
    EXPECT_EQ(runner.run("/usr/bin/env", {}, Environment{{"B", "two words"}, {"A", "1"}}, std::nullopt,
                         kGenerousTimeout),
              (CommandResult{0, "A=1\nB=two words\n", ""}));

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const CommandResult inherited = runner.run("/usr/bin/env", {}, kGenerousTimeout);
    EXPECT_NE(("\n" + inherited.stdout).find("\nHOME=" + std::string(home) + "\n"), std::string::npos);
}

TEST(FoundationCommandRunner, RunsInTheGivenWorkingFolder) {
    const TempHome home;
    const FoundationCommandRunner runner;
    EXPECT_EQ(runner.run(kShell, {"-c", "pwd -P"}, std::nullopt, home.path(), kGenerousTimeout).stdout,
              realPath(home.path()) + "\n");
    EXPECT_EQ(runner.run(kShell, {"-c", "pwd -P"}, kGenerousTimeout).stdout, realPath(".") + "\n");
}

TEST(FoundationCommandRunner, LaunchFailuresThrowUnlessAStopCameFirst) {
    struct Case {
        const char* name;
        std::string executable;
        std::optional<std::string> directory;
    };
    const Case cases[] = {
        {"missing executable", "/nonexistent/kestrune-tool", std::nullopt},
        {"missing working folder", kShell, "/nonexistent/kestrune-folder"},
    };
    const FoundationCommandRunner runner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runner.run(c.executable, {"-c", "true"}, std::nullopt, c.directory, kGenerousTimeout);
            ADD_FAILURE() << "no launch error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENOENT);
        }

        std::stop_source stopped;
        stopped.request_stop();
        const CancellationScope scope(stopped.get_token());
        EXPECT_THROW(runner.run(c.executable, {"-c", "true"}, std::nullopt, c.directory, kGenerousTimeout),
                     CancellationError);
    }
}

TEST(FoundationCommandRunner, AnAlreadyCancelledCallerStartsNothing) {
    const TempHome home;
    const std::string marker = home.file("started");
    std::stop_source stopped;
    stopped.request_stop();
    const CancellationScope scope(stopped.get_token());
    const FoundationCommandRunner runner;
    EXPECT_THROW(runner.run(kShell, {"-c", "echo > \"$0\"", marker}, kGenerousTimeout), CancellationError);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(home.exists("started"));
}

TEST(FoundationCommandRunner, TimeOutStopsTheWholeTreeDescendantsFirst) {
    const TempHome home;
    const std::string rootFile = home.file("root");
    const SessionSweeper sweeper(rootFile);
    // A plain grandchild, a shell ignoring SIGTERM with a child that ignores it too, and a root that ignores
    // it as well: only the forced kill ends the last three.
    const std::string script =
        "echo $$ > \"$0\"\n"
        "sleep 60 &\n"
        "(trap '' TERM; sleep 60 & wait) &\n"
        "trap '' TERM\n"
        "exec sleep 60\n";
    const auto table = std::make_shared<RecordingProcessTable>();
    const FoundationCommandRunner runner(table);
    const auto start = std::chrono::steady_clock::now();
    try {
        runner.run(kShell, {"-c", script, rootFile}, 1.0);
        ADD_FAILURE() << "no time-out";
    } catch (const CommandTimeoutError& error) {
        EXPECT_EQ(error, CommandTimeoutError(1.0));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    const pid_t root = readPid(rootFile);
    ASSERT_GT(root, 0);
    EXPECT_EQ(livingMembersOfSession(root), std::vector<pid_t>{});

    const auto signals = table->signals();
    const auto rootTerm =
        std::find(signals.begin(), signals.end(), std::pair<std::int32_t, int>{root, SIGTERM});
    ASSERT_NE(rootTerm, signals.end());
    std::vector<std::int32_t> descendantsTermed;
    for (auto it = signals.begin(); it != signals.end(); ++it) {
        if (it->first != root && it->second == SIGTERM) {
            descendantsTermed.push_back(it->first);
            EXPECT_LT(it, rootTerm) << "descendant " << it->first << " signalled after the root";
        }
    }
    EXPECT_EQ(descendantsTermed.size(), 3u);
    EXPECT_NE(std::find(signals.begin(), signals.end(), std::pair<std::int32_t, int>{root, SIGKILL}),
              signals.end());
}

TEST(FoundationCommandRunner, CancellationStopsTheTreeAndTheFirstStopWins) {
    // The root notes SIGTERM and lives on (waiting for a grandchild that ignores it) until the forced kill,
    // so a second stop can arrive while the first one is still being carried out.
    const std::string script =
        "echo $$ > \"$0\"\n"
        "trap 'echo > \"$1\"' TERM\n"
        "(trap '' TERM; exec sleep 60) &\n"
        "echo > \"$2\"\n"
        "wait\n"
        "wait\n";
    struct Case {
        const char* name;
        double timeout;
        const char* cancelWhenFileExists;
        bool expectTimeout;
    };
    const Case cases[] = {
        {"cancellation mid-run, time-out later during the grace", 2.5, "ready", false},
        {"time-out first, cancellation during the grace", 1.0, "termed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempHome home;
        const std::string rootFile = home.file("root");
        const SessionSweeper sweeper(rootFile);
        const auto start = std::chrono::steady_clock::now();
        std::stop_source source;
        std::jthread canceller([&] {
            eventually([&] { return home.exists(c.cancelWhenFileExists); });
            source.request_stop();
        });
        const CancellationScope scope(source.get_token());
        const FoundationCommandRunner runner;
        try {
            runner.run(kShell, {"-c", script, rootFile, home.file("termed"), home.file("ready")},
                       std::nullopt, std::nullopt, c.timeout);
            ADD_FAILURE() << "the run was not stopped";
        } catch (const CommandTimeoutError& error) {
            EXPECT_TRUE(c.expectTimeout) << "time-out reported for a cancelled run";
            EXPECT_EQ(error.timeout, c.timeout);
        } catch (const CancellationError&) {
            EXPECT_FALSE(c.expectTimeout) << "cancellation reported for a timed-out run";
        }
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        const pid_t root = readPid(rootFile);
        ASSERT_GT(root, 0);
        EXPECT_EQ(livingMembersOfSession(root), std::vector<pid_t>{});
    }
}

TEST(FoundationCommandRunner, ReturnsAfterTheStreamWaitWhenAGrandchildKeepsThePipesOpen) {
    const TempHome home;
    const std::string rootFile = home.file("root");
    const SessionSweeper sweeper(rootFile);
    const FoundationCommandRunner runner;
    const auto start = std::chrono::steady_clock::now();
    const CommandResult result = runner.run(
        kShell, {"-c", "echo $$ > \"$0\"; sleep 60 & echo before; echo oops >&2; exit 4", rootFile},
        kGenerousTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // What the child wrote before it ended is kept although the streams never reached their end.
    EXPECT_EQ(result, (CommandResult{4, "before\n", "oops\n"}));
}

}  // namespace
}  // namespace kestrune
