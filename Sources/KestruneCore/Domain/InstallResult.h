#pragma once
#include <optional>
#include <string>

#include "Domain/InstallStep.h"

namespace kestrune {

// The outcome of one installation run.
struct InstallResult {
    bool succeeded = false;
    InstallStep lastStep = InstallStep::loadRemoteConfig;
    std::optional<InstallStep> failedStep;
    std::string message;

    bool operator==(const InstallResult&) const = default;
};

}  // namespace kestrune
