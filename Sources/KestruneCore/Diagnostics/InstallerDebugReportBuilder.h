#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Domain/InstallResult.h"
#include "Domain/InstallerDebugReport.h"

// Turns the last installation's outcome and log into a report that is safe to send: API keys, the given
// secrets and bearer-token headers are replaced in every text, and every text is clipped.
namespace kestrune::InstallerDebugReportBuilder {

// Limits count user-perceived characters (extended grapheme clusters).
inline constexpr std::int64_t maxProgressTailLines = 40;
inline constexpr std::int64_t maxRiskDiagnosticsLines = 20;
inline constexpr std::int64_t maxLineLength = 600;
inline constexpr std::int64_t maxDiagnosticReportLength = 16000;

// `progressMessages` oldest first; absent and empty `extraSecrets` are ignored. Never fails.
InstallerDebugReport build(const std::optional<InstallResult>& result,
                           const std::vector<std::string>& progressMessages,
                           const InstallerDebugReportMetadata& metadata, std::string_view diagnosticReport,
                           const std::vector<std::optional<std::string>>& extraSecrets);

namespace detail {
// What the report makes of one text before clipping; exposed for measurement.
std::string scrub(std::string_view text, const std::vector<std::optional<std::string>>& secrets);
}  // namespace detail

}  // namespace kestrune::InstallerDebugReportBuilder
