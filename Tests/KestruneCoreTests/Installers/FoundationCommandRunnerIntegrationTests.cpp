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
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Installers/OrphanReaper.h"
#include "Support/Cancellation.h"
#include "Support/Eventually.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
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

pid_t readPid(const std::string& path) {
    const std::string text = readSmallFile(path);
    pid_t pid = 0;
    std::from_chars(text.data(), text.data() + text.size(), pid);
    return pid;
}

struct ProcStat {
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// Nothing when the process is gone (or on a system without /proc).
std::optional<ProcStat> procStat(pid_t pid) {
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return std::nullopt;
    }
    // After the command: state, ppid, pgrp, session.
    ProcStat result;
    result.state = stat[close + 2];
    pid_t* const fields[3] = {&result.parent, &result.group, &result.session};
    const char* cursor = stat.data() + close + 3;
    const char* end = stat.data() + stat.size();
    for (pid_t* field : fields) {
        while (cursor < end && *cursor == ' ') {
            ++cursor;
        }
        cursor = std::from_chars(cursor, end, *field).ptr;
    }
    return result;
}

bool isZombieOrGone(pid_t pid) {
    const auto stat = procStat(pid);
    return !stat || stat->state == 'Z' || stat->state == 'X';
}

std::vector<pid_t> allProcesses() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name(entry->d_name);
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr == name.data() + name.size()) {
            pids.push_back(pid);
        }
    }
    ::closedir(proc);
    return pids;
}

// Processes of a session that are not zombies. Every run gets a session of its own whose id is the child's
// pid, so this finds even grandchildren that were orphaned and left the parent tree.
std::vector<pid_t> livingMembersOfSession(pid_t session) {
    std::vector<pid_t> members;
    for (const pid_t pid : allProcesses()) {
        const auto stat = procStat(pid);
        if (stat && stat->session == session && !isZombieOrGone(pid)) {
            members.push_back(pid);
        }
    }
    return members;
}

// Living processes whose environment holds `entry`, wherever they went (zombies have no environment left).
std::vector<pid_t> livingProcessesCarrying(const std::string& entry) {
    std::vector<pid_t> found;
    for (const pid_t pid : allProcesses()) {
        const std::string environment = readSmallFile("/proc/" + std::to_string(pid) + "/environ");
        if (("\0" + environment).find("\0" + entry + "\0") != std::string::npos && !isZombieOrGone(pid)) {
            found.push_back(pid);
        }
    }
    return found;
}

std::vector<pid_t> zombieChildren() {
    std::vector<pid_t> zombies;
    for (const pid_t pid : allProcesses()) {
        const auto stat = procStat(pid);
        if (stat && stat->parent == ::getpid() && stat->state == 'Z') {
            zombies.push_back(pid);
        }
    }
    return zombies;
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

// Kills whatever carries a test's own environment entry, so that a failing test leaves nothing behind.
class MarkedProcessSweeper {
public:
    explicit MarkedProcessSweeper(std::string entry) : entry_(std::move(entry)) {}
    ~MarkedProcessSweeper() {
        for (const pid_t pid : livingProcessesCarrying(entry_)) {
            ::kill(pid, SIGKILL);
        }
    }

private:
    std::string entry_;
};

// The system table, with every signal the runner sends recorded in order.
class RecordingProcessTable final : public ProcessTable {
public:
    std::optional<ProcessSnapshot> snapshot(std::int32_t id) const override { return system_.snapshot(id); }
    std::vector<std::int32_t> childProcessIDs(std::int32_t id) const override {
        return system_.childProcessIDs(id);
    }
    bool environmentContains(std::int32_t id, std::string_view entry) const override {
        return system_.environmentContains(id, entry);
    }
    void sendSignal(std::int32_t id, int signalNumber) const override {
        {
            std::lock_guard lock(mutex_);
            signals_.emplace_back(id, signalNumber);
        }
        system_.sendSignal(id, signalNumber);
    }
    void signalGroup(std::int32_t id, int signalNumber) const override {
        {
            std::lock_guard lock(mutex_);
            groupSignals_.emplace_back(id, signalNumber);
        }
        system_.signalGroup(id, signalNumber);
    }
    std::vector<std::pair<std::int32_t, int>> signals() const {
        std::lock_guard lock(mutex_);
        return signals_;
    }
    std::vector<std::pair<std::int32_t, int>> groupSignals() const {
        std::lock_guard lock(mutex_);
        return groupSignals_;
    }

private:
    SystemProcessTable system_;
    mutable std::mutex mutex_;
    mutable std::vector<std::pair<std::int32_t, int>> signals_;
    mutable std::vector<std::pair<std::int32_t, int>> groupSignals_;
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

// `env` output without the run marker's line, which must be there exactly once where orphans are adopted.
std::string withoutRunMarker(const std::string& output) {
    const std::string prefix = std::string(FoundationCommandRunner::kRunMarkerVariable) + "=";
    std::string kept;
    int markers = 0;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = std::min(output.find('\n', start), output.size() - 1);
        const std::string line = output.substr(start, end + 1 - start);
        if (line.starts_with(prefix)) {
            ++markers;
        } else {
            kept += line;
        }
        start = end + 1;
    }
    EXPECT_EQ(markers, OrphanReaper::enable() ? 1 : 0) << output;
    return kept;
}

TEST(FoundationCommandRunner, GivesTheEnvironmentExactlyOrInheritsIt) {
    const FoundationCommandRunner runner;
    const auto env = [&runner](const std::optional<Environment>& environment) {
        CommandResult result = runner.run("/usr/bin/env", {}, environment, std::nullopt, kGenerousTimeout);
        result.stdout = withoutRunMarker(result.stdout);
        return result;
    };
    EXPECT_EQ(env(Environment{}), (CommandResult{0, "", ""}));
    EXPECT_EQ(env(Environment{{"B", "two words"}, {"A", "1"}}), (CommandResult{0, "A=1\nB=two words\n", ""}));
    if (OrphanReaper::enable()) {
        // A marker given along (or inherited from an outer run) is replaced, never doubled.
        EXPECT_EQ(
            env(Environment{{std::string(FoundationCommandRunner::kRunMarkerVariable), "outer"}}).stdout, "");
    }

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const CommandResult inherited = env(std::nullopt);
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

TEST(FoundationCommandRunner, AStopWaitsOutTheRunsGraceForAnUndoAndForcesOnlyAfterIt) {
    // Like npm stopped mid-install: the first SIGTERM starts a 10-second undo (its sleep started deaf to the
    // signals that keep coming) whose end writes the marker; a second SIGTERM ends it at once, and so does a
    // killed sleep. The loop keeps it waiting when its sleep gets the signal first. The undo outlasts the
    // default grace by far, so a runner slowed down by a busy machine still kills it first.
    const std::string script =
        "echo $$ > \"$0\"\n"
        "trap 'trap \"\" TERM; sleep 10 & trap - TERM; wait $! && echo > \"$1\"; exit 1' TERM\n"
        "echo > \"$2\"\n"
        "while :; do sleep 120 & wait; done\n";
    struct Case {
        const char* name;
        std::optional<double> killGrace;  // absent: the default
        double timeout;
        bool undone;
    };
    const Case cases[] = {
        {"default grace: the forced kill cuts the undo short", std::nullopt, kGenerousTimeout, false},
        {"long grace: a cancel waits for the undo", CommandRunner::npmGlobalChangeKillGrace, kGenerousTimeout,
         true},
        {"long grace: so does a time-out", CommandRunner::npmGlobalChangeKillGrace, 2.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempHome home;
        const std::string rootFile = home.file("root");
        const SessionSweeper sweeper(rootFile);
        std::stop_source source;
        std::jthread canceller;
        if (c.timeout == kGenerousTimeout) {
            canceller = std::jthread([&] {
                eventually([&] { return home.exists("started"); });
                source.request_stop();
            });
        }
        const CancellationScope scope(source.get_token());
        const auto table = std::make_shared<RecordingProcessTable>();
        const FoundationCommandRunner runner(table);
        const std::vector<std::string> arguments = {"-c", script, rootFile, home.file("undone"),
                                                    home.file("started")};
        const auto run = [&] {
            return c.killGrace
                       ? runner.run(kShell, arguments, std::nullopt, std::nullopt, c.timeout, *c.killGrace)
                       : runner.run(kShell, arguments, std::nullopt, std::nullopt, c.timeout);
        };
        if (c.timeout == kGenerousTimeout) {
            EXPECT_THROW(run(), CancellationError);
        } else {
            EXPECT_THROW(run(), CommandTimeoutError);
        }
        // Read at once: the run returned only after its processes were gone, so nothing can write it later.
        EXPECT_EQ(home.exists("undone"), c.undone);
        const pid_t root = readPid(rootFile);
        ASSERT_GT(root, 0);
        EXPECT_EQ(livingMembersOfSession(root), std::vector<pid_t>{});

        // Under the long grace nobody gets a second SIGTERM, the group's included; other runs are stopped as
        // ever.
        const auto groupSignals = table->groupSignals();
        const bool groupTermed = std::find(groupSignals.begin(), groupSignals.end(),
                                           std::pair<std::int32_t, int>{root, SIGTERM}) != groupSignals.end();
        EXPECT_EQ(groupTermed, !c.killGrace);
        if (c.killGrace) {
            const auto signals = table->signals();
            for (const auto& [id, number] : signals) {
                EXPECT_LE(
                    std::count(signals.begin(), signals.end(), std::pair<std::int32_t, int>{id, SIGTERM}), 1)
                    << "process " << id;
            }
        }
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

// The ways a descendant can leave the tree that the runner walks.
struct TreeShape {
    const char* name;
    const char* line;  // run by the child's shell before it waits
};
const TreeShape kTreeShapes[] = {
    {"PlainBackgroundChild", "sleep 60 &"},     {"ChildIgnoringSigterm", "(trap '' TERM; exec sleep 60) &"},
    {"SetsidWithoutFork", "setsid sleep 60 &"},  // a background job leads no group, so setsid does not fork
    {"SetsidFork", "setsid -f sleep 60"},        // a new session, its parent gone at once
    {"DoubleFork", "( sleep 60 & )"},            // in the run's group, its parent gone at once
};

enum class StopKind { timeOut, cancellation };

void PrintTo(const TreeShape& shape, std::ostream* out) {
    *out << shape.name;
}
void PrintTo(StopKind stop, std::ostream* out) {
    *out << (stop == StopKind::timeOut ? "time-out" : "cancellation");
}

class FoundationCommandRunnerTreeShapes : public ::testing::TestWithParam<std::tuple<TreeShape, StopKind>> {};

TEST_P(FoundationCommandRunnerTreeShapes, AStopLeavesNoProcessAndNoZombie) {
    if (!OrphanReaper::enable()) {
        GTEST_SKIP() << "this platform does not adopt orphans";
    }
    const auto& [shape, stop] = GetParam();
    const TempHome home;
    const std::string ready = home.file("ready");
    // Every process of the tree inherits this entry, wherever it goes.
    const std::string markerValue = std::to_string(::getpid()) + "-" + shape.name;
    const std::string markerEntry = "KESTRUNE_TEST_TREE=" + markerValue;
    const MarkedProcessSweeper sweeper(markerEntry);
    const Environment environment{{"PATH", "/usr/bin:/bin"}, {"KESTRUNE_TEST_TREE", markerValue}};
    const std::string script = std::string(shape.line) + "\necho > \"$0\"\nexec sleep 60\n";

    std::stop_source source;
    std::jthread canceller;
    double timeout = kGenerousTimeout;
    if (stop == StopKind::cancellation) {
        canceller = std::jthread([&] {
            eventually([&] { return home.exists("ready"); });
            source.request_stop();
        });
    } else {
        timeout = 4.0;  // ample for the shell to build the tree first
    }
    const CancellationScope scope(source.get_token());
    const FoundationCommandRunner runner;
    const auto start = std::chrono::steady_clock::now();
    try {
        runner.run(kShell, {"-c", script, ready}, environment, std::nullopt, timeout);
        ADD_FAILURE() << "the run was not stopped";
    } catch (const CommandTimeoutError&) {
        EXPECT_EQ(stop, StopKind::timeOut);
    } catch (const CancellationError&) {
        EXPECT_EQ(stop, StopKind::cancellation);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_TRUE(home.exists("ready")) << "stopped before the tree was built";
    EXPECT_EQ(livingProcessesCarrying(markerEntry), std::vector<pid_t>{});
    EXPECT_TRUE(eventually([] { return zombieChildren().empty(); }, 10s)) << zombieChildren().size();
}

INSTANTIATE_TEST_SUITE_P(Shapes, FoundationCommandRunnerTreeShapes,
                         ::testing::Combine(::testing::ValuesIn(kTreeShapes),
                                            ::testing::Values(StopKind::timeOut, StopKind::cancellation)),
                         [](const ::testing::TestParamInfo<std::tuple<TreeShape, StopKind>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == StopKind::timeOut ? "ByTimeOut"
                                                                                  : "ByCancellation");
                         });

TEST(FoundationCommandRunner, AnOrphanFromOutsideTheRunIsReapedAndNeverSignalled) {
    if (!OrphanReaper::enable()) {
        GTEST_SKIP() << "this platform does not adopt orphans";
    }
    const TempHome home;
    const std::string orphanFile = home.file("orphan");
    // Started outside any run by a helper that ends at once, so that its child is re-parented to this
    // process. The child lives until the test lets it go, after the run's stop, and then finishes its work.
    OrphanReaper::startDetached(kShell, {"-c",
                                         "(while [ ! -e \"$1\" ]; do sleep 0.05; done; echo > \"$2\") &\n"
                                         "echo $! > \"$0\"\n",
                                         orphanFile, home.file("release"), home.file("done")});
    ASSERT_TRUE(eventually([&] {
        const pid_t pid = readPid(orphanFile);
        const auto stat = pid > 0 ? procStat(pid) : std::nullopt;
        return stat && stat->parent == ::getpid();
    }));
    const pid_t orphan = readPid(orphanFile);

    // A run whose stop has to look among this process's adopted children, the orphan among them.
    const std::string rootFile = home.file("root");
    const SessionSweeper sessionSweeper(rootFile);
    std::stop_source source;
    std::jthread canceller([&] {
        eventually([&] { return home.exists("ready"); });
        source.request_stop();
    });
    const CancellationScope scope(source.get_token());
    const auto table = std::make_shared<RecordingProcessTable>();
    const FoundationCommandRunner runner(table);
    EXPECT_THROW(runner.run(kShell,
                            {"-c", "echo $$ > \"$0\"; setsid -f sleep 60; echo > \"$1\"; exec sleep 60",
                             rootFile, home.file("ready")},
                            kGenerousTimeout),
                 CancellationError);
    const pid_t root = readPid(rootFile);
    EXPECT_GE(table->signals().size(), 2u);  // the root and the adopted sleep
    for (const auto& [id, signalNumber] : table->signals()) {
        EXPECT_NE(id, orphan) << "signal " << signalNumber;
    }
    for (const auto& [group, signalNumber] : table->groupSignals()) {
        EXPECT_EQ(group, root) << "signal " << signalNumber;
    }

    EXPECT_FALSE(isZombieOrGone(orphan));
    home.write("release", "");
    EXPECT_TRUE(eventually([&] { return home.exists("done"); }));
    EXPECT_TRUE(eventually([&] { return !procStat(orphan); }, 10s)) << "the orphan was not reaped";
    EXPECT_TRUE(eventually([] { return zombieChildren().empty(); }, 10s));
}

TEST(FoundationCommandRunner, AnOrphanLeftByAFinishedRunIsReapedWhenItEnds) {
    if (!OrphanReaper::enable()) {
        GTEST_SKIP() << "this platform does not adopt orphans";
    }
    const TempHome home;
    const FoundationCommandRunner runner;
    const CommandResult result =
        runner.run(kShell, {"-c", "(sleep 1 >/dev/null 2>&1 & echo $! > \"$0\")", home.file("orphan")},
                   kGenerousTimeout);
    EXPECT_EQ(result.exitCode, 0);
    const pid_t orphan = readPid(home.file("orphan"));
    ASSERT_GT(orphan, 0);
    EXPECT_TRUE(eventually([&] { return !procStat(orphan); }, 15s)) << "the orphan was not reaped";
}

}  // namespace
}  // namespace kestrune
