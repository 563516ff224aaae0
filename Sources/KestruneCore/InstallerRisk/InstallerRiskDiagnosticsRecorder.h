#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "InstallerRisk/InstallerRiskEnvelopeDiagnostics.h"

namespace kestrune {

// Keeps the newest records of one installation run for its log. Records and drains run one at a time, so
// a drain never sees half a record and a record made after a drain waits for the next one.
class InstallerRiskDiagnosticsRecorder final : public InstallerRiskDiagnosticsSink {
public:
    static constexpr std::size_t capacity = 32;

    InstallerRiskDiagnosticsRecorder() = default;

    // Appends; beyond `capacity` the oldest records fall out.
    void record(const InstallerRiskEnvelopeDiagnostics& diagnostics) override;
    // The format() line of every record, oldest first; the recorder is empty afterwards.
    std::vector<std::string> drainFormatted();

private:
    std::mutex mutex_;
    std::deque<InstallerRiskEnvelopeDiagnostics> entries_;
};

}  // namespace kestrune
