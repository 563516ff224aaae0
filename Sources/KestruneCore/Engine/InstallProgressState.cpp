/*
 * Folds one installation's events into a status for each step and the last event seen, then turns
 * that into an InstallResult. The constructor marks every listed step pending, and each applied
 * event overwrites its step's status. makeResult looks for a failed blocking step in list order
 * first, and only then asks whether the complete step succeeded.
 */
#include "Engine/InstallProgressState.h"

#include <utility>

namespace kestrune {

namespace {
constexpr const char* kCompleted = "安装完成";
constexpr const char* kIncomplete = "安装未完成";
// Only reachable when a failure was recorded without any event, which no engine produces.
constexpr const char* kFailedWithoutEvent = "安装失败";
}  // namespace

// A step listed twice is simply set to pending again.
InstallProgressState::InstallProgressState(std::vector<InstallStep> initialSteps)
    : steps(std::move(initialSteps)) {
    for (const auto step : steps) {
        statuses[step] = InstallStatus::pending;
    }
}

InstallStatus InstallProgressState::status(InstallStep step) const {
    const auto found = statuses.find(step);
    // A step that never got an event also reads as pending.
    return found == statuses.end() ? InstallStatus::pending : found->second;
}

void InstallProgressState::apply(const InstallEvent& event) {
    statuses[event.step] = event.status;
    lastEvent = event;
}

void InstallProgressState::apply(const std::vector<InstallEvent>& events) {
    for (const auto& event : events) {
        apply(event);
    }
}

bool InstallProgressState::isComplete() const {
    return status(InstallStep::complete) == InstallStatus::succeeded;
}

std::optional<InstallStep> InstallProgressState::failedBlockingStep() const {
    // The first failed blocking step in `steps` order wins. A failure recorded for a step outside
    // `steps` is not found here.
    for (const auto step : steps) {
        if (isBlocking(step) && status(step) == InstallStatus::failed) {
            return step;
        }
    }
    return std::nullopt;
}

InstallResult InstallProgressState::makeResult() const {
    InstallResult result;
    // The last event's step is used when there is one. Otherwise the first listed step is used, or
    // complete when the list is empty.
    result.lastStep = lastEvent ? lastEvent->step : (steps.empty() ? InstallStep::complete : steps.front());
    if (const auto failed = failedBlockingStep()) {
        result.succeeded = false;
        result.failedStep = failed;
        // The message comes from the last event, which may be an event reported after the failure.
        result.message = lastEvent ? lastEvent->message : kFailedWithoutEvent;
        return result;
    }
    // With no blocking failure, success needs the complete step's status to be succeeded. For
    // example, the complete step still pending gives succeeded false and, with no event at all,
    // the incomplete message.
    result.succeeded = isComplete();
    result.message = lastEvent ? lastEvent->message : (result.succeeded ? kCompleted : kIncomplete);
    return result;
}

}  // namespace kestrune
