#pragma once
#include <optional>
#include <string>

#include "Diagnostics/DiagnosticsModels.h"
#include "Domain/WallClock.h"

namespace kestrune {

namespace SupportReportRenderer {

// The plain-text support report: one fact per line in fixed sections, no final newline, stamped with the
// clock's time in the machine's time zone. The full API key (`result.auth.apiKey`) never appears: every
// occurrence becomes its display mask, and bearer-token headers are masked too.
std::string render(const DiagnosticResult& result, const std::optional<std::string>& catalogError,
                   const WallClock& clock);

}  // namespace SupportReportRenderer

}  // namespace kestrune
