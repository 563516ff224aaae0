#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "Domain/InstallStatus.h"
#include "Domain/InstallStep.h"

namespace kestrune {

// One progress event of an installation.
struct InstallEvent {
    InstallStep step = InstallStep::loadRemoteConfig;
    InstallStatus status = InstallStatus::pending;    // the step's status after this event
    std::string message;                              // already redacted by the engine
    std::optional<double> progress;                   // a fraction
    std::optional<std::string> redactedDetail;        // already redacted by the engine
    std::chrono::system_clock::time_point timestamp;  // from the engine's WallClock

    bool operator==(const InstallEvent&) const = default;
};

}  // namespace kestrune
