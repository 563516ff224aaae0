/*
 * Checks the scripted FakeCommandRunner: responses are registered per executable and per script,
 * matched exactly or by substring, and returned in order with the last one repeating. Every call
 * is recorded with its arguments, environment, folder and time-out, and an unscripted call both
 * fails the test and throws.
 */
#include "Support/FakeCommandRunner.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <thread>

#include "Support/Cancellation.h"

namespace kestrune::testing {
namespace {

using namespace std::chrono_literals;

TEST(FakeCommandRunner, AnswersByScriptInOrderAndRecordsEveryCall) {
    FakeCommandRunner runner;
    runner.whenScript("/bin/sh", "exact").thenReturn(1, "first").thenReturn(0, "then");
    runner.whenScriptContains("/bin/zsh", "npm install").thenThrow(CommandTimeoutError(9));
    // "exact" still goes to the exact rule although it also contains "exa", while "exactly"
    // matches only this substring rule.
    runner.whenScriptContains("/bin/sh", "exa").thenReturn(7);

    EXPECT_EQ(runner.run("/bin/sh", {"-c", "exact"}, 5), (CommandResult{1, "first", ""}));
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "exact"}, 5), (CommandResult{0, "then", ""}));
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "exact"}, 5), (CommandResult{0, "then", ""}));  // the last repeats
    EXPECT_EQ(runner.run("/bin/sh", {"-c", "exactly"}, 5).exitCode, 7);
    EXPECT_THROW(
        runner.run("/bin/zsh", {"-ilc", "prelude; npm install x"}, Environment{{"A", "1"}}, "/w", 600),
        CommandTimeoutError);

    const auto calls = runner.calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[4].executable, "/bin/zsh");
    EXPECT_EQ(calls[4].environment, (Environment{{"A", "1"}}));
    EXPECT_EQ(calls[4].currentDirectoryPath, "/w");
    EXPECT_EQ(calls[4].timeout, 600);
    EXPECT_EQ(runner.scripts().front(), "exact");
}

TEST(FakeCommandRunner, AnUnexpectedCallFailsTheTest) {
    FakeCommandRunner runner;
    runner.whenScript("/bin/sh", "known").thenReturn(0);
    // EXPECT_NONFATAL_FAILURE absorbs the failure the runner reports, so only its message is
    // checked and this test still passes.
    EXPECT_NONFATAL_FAILURE(EXPECT_THROW(runner.run("/bin/sh", {"-c", "unknown"}, 5), std::logic_error),
                            "no scripted response for /bin/sh '-c' 'unknown'");
}

TEST(FakeCommandRunner, AHungCommandEndsByCancellationOrItsTimeOut) {
    FakeCommandRunner runner;
    runner.whenScript("/bin/sh", "hang").thenHang();
    // The second call's 600-second time-out is far off, so only the stop requested 50 ms later can
    // end it.
    EXPECT_THROW(runner.run("/bin/sh", {"-c", "hang"}, 0.05), CommandTimeoutError);

    std::stop_source source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(50ms);
        source.request_stop();
    });
    const CancellationScope scope(source.get_token());
    EXPECT_THROW(runner.run("/bin/sh", {"-c", "hang"}, 600), CancellationError);
}

}  // namespace
}  // namespace kestrune::testing
