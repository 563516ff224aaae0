#include "InstallerRisk/InstallerRiskDiagnosticsRecorder.h"

#include <utility>

namespace kestrune {

void InstallerRiskDiagnosticsRecorder::record(const InstallerRiskEnvelopeDiagnostics& diagnostics) {
    try {
        std::lock_guard lock(mutex_);
        entries_.push_back(diagnostics);
        while (entries_.size() > capacity) {
            entries_.pop_front();
        }
    } catch (...) {
        // A record that cannot be kept is lost; the envelope it describes is not affected.
    }
}

std::vector<std::string> InstallerRiskDiagnosticsRecorder::drainFormatted() {
    std::deque<InstallerRiskEnvelopeDiagnostics> drained;
    {
        std::lock_guard lock(mutex_);
        drained.swap(entries_);
    }
    std::vector<std::string> lines;
    lines.reserve(drained.size());
    for (const auto& entry : drained) {
        lines.push_back(entry.format());
    }
    return lines;
}

}  // namespace kestrune
