#pragma once
#include <map>
#include <optional>
#include <vector>

#include "Domain/InstallEvent.h"
#include "Domain/InstallResult.h"
#include "Domain/InstallStatus.h"
#include "Domain/InstallStep.h"

namespace kestrune {

// The fold of one installation's events: what the screens show and the result they end with.
struct InstallProgressState {
    std::vector<InstallStep> steps;
    std::map<InstallStep, InstallStatus> statuses;
    std::optional<InstallEvent> lastEvent;

    explicit InstallProgressState(std::vector<InstallStep> steps);

    InstallStatus status(InstallStep step) const;
    // The latest status wins; an event for a step outside `steps` is recorded too.
    void apply(const InstallEvent& event);
    void apply(const std::vector<InstallEvent>& events);
    bool isComplete() const;
    std::optional<InstallStep> failedBlockingStep() const;
    InstallResult makeResult() const;

    bool operator==(const InstallProgressState&) const = default;
};

}  // namespace kestrune
