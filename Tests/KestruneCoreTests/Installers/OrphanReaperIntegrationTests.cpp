#include "Installers/OrphanReaper.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Support/Eventually.h"
#include "Support/FileSystem.h"

extern char** environ;

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// The state letter /proc shows for the process; '\0' when it is gone.
char processState(pid_t pid) {
    try {
        const std::string stat = FileSystem::readFile("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '\0';
    } catch (...) {
        return '\0';
    }
}

// Who may wait for a finished child of this process: its spawner when it said so or when the child lives in
// this process's own session (other code's children live there), the reaper for everything else.
TEST(OrphanReaper, TakesOnlyChildrenNoSpawnerWaitsFor) {
    if (!OrphanReaper::enable()) {
        GTEST_SKIP() << "this platform does not adopt orphans";
    }
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    char exit7[] = "exit 7";
    char* argv[] = {shell, dashC, exit7, nullptr};
    detail::SpawnRequest request;
    request.path = shell;
    request.argv = argv;
    request.envp = environ;

    struct Case {
        const char* name;
        std::function<pid_t()> start;
        bool reaperTakesIt;
    };
    const Case cases[] = {
        {"a runner's own child, in a session of its own",
         [&request] {
             pid_t pid = 0;
             EXPECT_EQ(OrphanReaper::spawnOwnChild(request, pid), 0);
             return pid;
         },
         false},
        {"other code's child, in this process's session",
         [&argv] {
             pid_t pid = 0;
             EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
             return pid;
         },
         false},
        {"a detached child",
         [] {
             return OrphanReaper::startDetached("/bin/sh", {"-c", "exit 7"});
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = c.start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(eventually([pid] { return processState(pid) == 'Z'; }));
        OrphanReaper::sweep();
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (c.reaperTakesIt) {
            EXPECT_EQ(waited, -1);
            EXPECT_EQ(processState(pid), '\0');
        } else {
            ASSERT_EQ(waited, pid) << "the reaper took it";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
        }
        OrphanReaper::releaseOwnChild(pid);  // no effect on ids never registered
    }
}

}  // namespace
}  // namespace kestrune
