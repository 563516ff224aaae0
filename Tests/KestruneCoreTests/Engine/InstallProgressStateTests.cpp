/*
 * Tests how `InstallProgressState` folds install events into a per-step status, a last event and
 * an `InstallResult`. It is built from an ordered step list, starts every step as pending, and
 * takes events one at a time or as a vector. In these cases the result's second field is the last
 * event's step, or the first listed step (or `complete` for an empty list) before any event. Its
 * third field is the failed blocking step chosen in list order, and its message is the last
 * event's. Success needs `complete` to have succeeded with no blocking failure.
 */
#include "Engine/InstallProgressState.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrune {
namespace {

// Copies `installStepAllCases` in order, which is the order used to pick the first failed step.
std::vector<InstallStep> allSteps() {
    return {installStepAllCases.begin(), installStepAllCases.end()};
}

InstallEvent event(InstallStep step, InstallStatus status, std::string message = "m") {
    return InstallEvent{step, status, std::move(message), std::nullopt, std::nullopt, {}};
}

TEST(InstallProgressState, FreshStateIsPendingAndIncomplete) {
    const InstallProgressState state(allSteps());
    for (const auto step : installStepAllCases) {
        EXPECT_EQ(state.status(step), InstallStatus::pending);
    }
    EXPECT_FALSE(state.isComplete());
    EXPECT_EQ(state.failedBlockingStep(), std::nullopt);
    // No event has arrived, so the result is unfinished and names the list's first step; an empty
    // list falls back to `complete`.
    EXPECT_EQ(state.makeResult(),
              (InstallResult{false, InstallStep::loadRemoteConfig, std::nullopt, "安装未完成"}));
    EXPECT_EQ(InstallProgressState({}).makeResult(),
              (InstallResult{false, InstallStep::complete, std::nullopt, "安装未完成"}));
}

TEST(InstallProgressState, MakeResultTieBreaks) {
    using S = InstallStep;
    using T = InstallStatus;
    struct Case {
        const char* name;
        std::vector<InstallEvent> events;
        InstallResult expected;
    };
    const Case cases[] = {
        {"complete succeeded last",
         {event(S::complete, T::succeeded, "done")},
         {true, S::complete, std::nullopt, "done"}},
        {"blocking failure beats a completed run",
         {event(S::writeAuthJSON, T::failed, "auth"), event(S::complete, T::succeeded, "done")},
         {false, S::complete, S::writeAuthJSON, "done"}},
        {"non-blocking failure is ignored",
         {event(S::installCodexDesktop, T::failed), event(S::complete, T::succeeded, "done")},
         {true, S::complete, std::nullopt, "done"}},
        {"first failed step in list order wins",
         {event(S::writeConfigTOML, T::failed), event(S::checkNode, T::failed, "last")},
         {false, S::checkNode, S::checkNode, "last"}},
        {"a later success clears a failure",
         {event(S::checkNode, T::failed), event(S::checkNode, T::succeeded, "ok")},
         {false, S::checkNode, std::nullopt, "ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallProgressState state(allSteps());
        state.apply(c.events);
        EXPECT_EQ(state.makeResult(), c.expected);
    }
}

TEST(InstallProgressState, StepOutsideTheListIsRecordedButNeverTheFailedStep) {
    // The state reports `writeAuthJSON` as failed and keeps the event, but the failed-step search
    // only walks `steps`, which stays unchanged.
    InstallProgressState state({InstallStep::checkNode});
    state.apply(event(InstallStep::writeAuthJSON, InstallStatus::failed, "x"));
    EXPECT_EQ(state.steps, std::vector<InstallStep>{InstallStep::checkNode});
    EXPECT_EQ(state.status(InstallStep::writeAuthJSON), InstallStatus::failed);
    EXPECT_EQ(state.failedBlockingStep(), std::nullopt);
    EXPECT_EQ(state.lastEvent->message, "x");
}

TEST(InstallProgressState, ApplyListAndCopies) {
    // `InstallProgressState` is a value type: the copy keeps its pending statuses and empty
    // `lastEvent` while the original changes, and an empty vector changes nothing.
    InstallProgressState state(allSteps());
    const InstallProgressState before = state;
    state.apply(std::vector<InstallEvent>{});
    EXPECT_EQ(state, before);
    state.apply({event(InstallStep::checkNode, InstallStatus::running, "a"),
                 event(InstallStep::checkNode, InstallStatus::succeeded, "b")});
    EXPECT_EQ(state.lastEvent->message, "b");
    EXPECT_EQ(before.status(InstallStep::checkNode), InstallStatus::pending);
    EXPECT_FALSE(before.lastEvent.has_value());
    EXPECT_NE(state, before);
}

}  // namespace
}  // namespace kestrune
