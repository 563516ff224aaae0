/*
 * Exercises the process-wide background task pool: spawn starts work, running counts unfinished
 * tasks and joinAll waits for them. Every test joins again in TearDown, so no task that captures a
 * test's locals by reference outlives the test.
 */
#include "Support/BackgroundTasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

class BackgroundTasksTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
};

// Each task spawns the next one after a pause, so joinAll must pick up work spawned while it waits.
void spawnChain(std::atomic<int>& done, int remaining) {
    BackgroundTasks::spawn([&done, remaining] {
        std::this_thread::sleep_for(2ms);
        // remaining counts down to one, so a chain started with 10 runs exactly ten tasks.
        if (remaining > 1) {
            spawnChain(done, remaining - 1);
        }
        done.fetch_add(1);
    });
}

TEST_F(BackgroundTasksTest, JoinAllWaitsForWorkSpawnedMeanwhile) {
    std::atomic<int> done{0};
    for (int chain = 0; chain < 8; ++chain) {
        spawnChain(done, 10);
    }
    BackgroundTasks::joinAll();
    // Eight chains of ten tasks give 80 finished tasks, and none may still be counted as running.
    EXPECT_EQ(done.load(), 80);
    EXPECT_EQ(BackgroundTasks::running(), 0u);
}

TEST_F(BackgroundTasksTest, AThrowingTaskDoesNotEndTheProcessOrOtherTasks) {
    std::atomic<int> done{0};
    // Both a std::exception and a thrown int are swallowed, and the third task still runs.
    BackgroundTasks::spawn([] { throw std::runtime_error("lost"); });
    BackgroundTasks::spawn([] { throw 42; });
    BackgroundTasks::spawn([&done] { done.fetch_add(1); });
    BackgroundTasks::joinAll();
    EXPECT_EQ(done.load(), 1);
}

TEST_F(BackgroundTasksTest, JoinAllFromATaskIsRefusedInsteadOfDeadlocking) {
    std::atomic<bool> refused{false};
    BackgroundTasks::spawn([&refused] {
        try {
            // Called inside a task, joinAll throws std::logic_error, since waiting on the pool
            // from within it could never finish.
            BackgroundTasks::joinAll();
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    BackgroundTasks::joinAll();
    EXPECT_TRUE(refused.load());
}

TEST_F(BackgroundTasksTest, RunningCountsUnfinishedTasks) {
    std::atomic<bool> release{false};
    BackgroundTasks::spawn([&release] {
        while (!release.load()) {
            std::this_thread::sleep_for(1ms);
        }
    });
    // The task spins until release is set, so it is certainly still unfinished at this check.
    EXPECT_EQ(BackgroundTasks::running(), 1u);
    release = true;
    BackgroundTasks::joinAll();
    EXPECT_EQ(BackgroundTasks::running(), 0u);
}

}  // namespace
}  // namespace kestrune
