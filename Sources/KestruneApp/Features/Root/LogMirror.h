#pragma once
#include <span>
#include <vector>

#include "Design/LogConsole.h"
#include "Domain/InstallEvent.h"

namespace kestrune {

// Brings a console in line with the model's log: only the new rows when the log grew, everything again
// after a reset.
inline void mirrorLog(LogConsole& console, const std::vector<InstallEvent>& log, bool reset) {
    const auto shown = static_cast<std::size_t>(console.rowCount());
    if (reset || shown > log.size()) {
        console.setEvents(std::span<const InstallEvent>(log));
    } else if (shown < log.size()) {
        console.appendEvents(std::span<const InstallEvent>(log).subspan(shown));
    }
}

}  // namespace kestrune
