/*
 * Checks the per-thread cancellation scope. A CancellationScope installs a stop token for the
 * current thread until it is destroyed, and isCancelled, checkCancellation and sleepFor consult
 * that token.
 */
#include "Support/Cancellation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace kestrune {
namespace {

using namespace std::chrono_literals;

TEST(Cancellation, WithoutAScopeNothingIsCancelled) {
    // With no scope the token has no stop state, and sleepFor returns true after sleeping the full
    // time.
    EXPECT_FALSE(currentStopToken().stop_possible());
    EXPECT_FALSE(isCancelled());
    EXPECT_NO_THROW(checkCancellation());
    EXPECT_TRUE(sleepFor(1ms));
}

TEST(Cancellation, AStopRequestEndsALongSleepAtOnce) {
    StopSource source;
    std::optional<bool> slept;
    auto started = std::chrono::steady_clock::now();
    // started is set again inside the thread, so the elapsed time measures the sleep rather than
    // thread start-up.
    std::jthread sleeper([&, token = source.get_token()] {
        const CancellationScope scope(token);
        started = std::chrono::steady_clock::now();
        slept = sleepFor(60s);
    });
    std::this_thread::sleep_for(50ms);  // let the sleeper start waiting; an early stop must end it too
    source.request_stop();
    sleeper.join();
    // A 60 s sleep ending within 2 s shows the stop request woke it. sleepFor reports false for a
    // sleep that was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(slept, false);
}

TEST(Cancellation, AnAlreadyStoppedTokenThrowsAndDoesNotSleep) {
    StopSource source;
    source.request_stop();
    const CancellationScope scope(source.get_token());
    EXPECT_TRUE(isCancelled());
    EXPECT_THROW(checkCancellation(), CancellationError);
    const auto started = std::chrono::steady_clock::now();
    // With the stop already requested, sleepFor returns false at once instead of waiting.
    EXPECT_FALSE(sleepFor(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Cancellation, NestedScopesRestoreTheOuterTokenAndStayOnTheirThread) {
    StopSource outer;
    StopSource inner;
    inner.request_stop();
    {
        const CancellationScope outerScope(outer.get_token());
        {
            const CancellationScope innerScope(inner.get_token());
            EXPECT_TRUE(isCancelled());
            // A new thread starts without any scope, even while this thread has one.
            std::jthread([] { EXPECT_FALSE(currentStopToken().stop_possible()); }).join();
        }
        // Leaving the inner scope puts the outer token back, and leaving the outer one leaves no
        // token at all.
        EXPECT_FALSE(isCancelled());
        EXPECT_EQ(currentStopToken(), outer.get_token());
    }
    EXPECT_FALSE(currentStopToken().stop_possible());
}

}  // namespace
}  // namespace kestrune
