#pragma once
#include <optional>
#include <string>

#include "Installers/SystemNodeRuntime.h"

namespace kestrune {

// What ensuring Node.js came to. Exactly one of `runtime` and `error` is present.
struct SystemNodeInstallOutcome {
    std::optional<SystemNodeRuntime> runtime;
    bool usedExisting = false;
    // "nvm" once an installation through nvm was attempted, whatever came of it.
    std::optional<std::string> downloadedFrom;
    std::optional<std::string> error;  // the user-facing failure text

    bool ok() const { return runtime.has_value(); }
    bool operator==(const SystemNodeInstallOutcome&) const = default;
};

}  // namespace kestrune
