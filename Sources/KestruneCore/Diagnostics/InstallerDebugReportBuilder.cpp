/*
 * Builds an InstallerDebugReport from an install result, the progress log, platform metadata and a
 * diagnostic report. Each text first goes through scrub, which finds bearer headers in the
 * original text and hands them to NewApiRedaction::redactGroups along with the given secrets. It
 * is then clipped to a character limit with a truncation marker. The log produces two lists: its
 * newest lines, and the lines containing either risk marker, with duplicates dropped.
 */
#include "Diagnostics/InstallerDebugReportBuilder.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "Diagnostics/DiagnosticsRedaction.h"
#include "NewAPI/NewApiRedaction.h"
#include "Support/Unicode.h"

namespace kestrune::InstallerDebugReportBuilder {

namespace {

constexpr std::string_view kClipMarker = "…[truncated]";
// The marker's length in user-perceived characters, not bytes: the ellipsis is one character but
// three bytes in UTF-8, and the limits count characters.
constexpr std::size_t kClipMarkerLength = 12;
constexpr std::array<std::string_view, 2> kRiskDiagnosticMarkers = {"风险信封", "风险指纹"};

using Secrets = std::vector<std::string_view>;

// Absent and empty secrets are dropped here, so the redaction never receives an empty needle.
Secrets collectSecrets(const std::vector<std::optional<std::string>>& extraSecrets) {
    Secrets secrets;
    for (const auto& secret : extraSecrets) {
        if (secret && !secret->empty()) {
            secrets.emplace_back(*secret);
        }
    }
    return secrets;
}

// Keys, secrets and bearer headers are all found in the original text and replaced together, so none of
// them can hide another from its rule (a secret "Bearer" would otherwise leave the header's token behind).
std::string scrub(std::string_view text, const Secrets& secrets) {
    // Headers are located in the unscrubbed text, so a secret overlapping a header cannot break
    // the header's pattern before it is found.
    const auto headers = DiagnosticsRedaction::detail::authorizationHeaders(text);
    return NewApiRedaction::redactGroups(text, secrets, headers);
}

// Counts only as far as the limit: a text no longer in bytes than the limit has no more characters, and a
// longer one is looked at up to its limit-th character, once for both the cut and the test.
std::string clip(std::string text, std::int64_t limit) {
    // The byte test is a cheap shortcut, because a text's character count never exceeds its byte
    // count.
    const auto maxLength = static_cast<std::size_t>(limit);
    if (text.size() <= maxLength) {
        return text;
    }
    // With the 600 limit this keeps 588 characters; adding the 12-character marker gives exactly
    // 600.
    const std::size_t kept = maxLength > kClipMarkerLength ? maxLength - kClipMarkerLength : 0;
    const std::array<std::size_t, 2> counts = {kept, maxLength + 1};
    const auto lengths = Unicode::graphemePrefixLengths(text, counts);
    // The code relies on the second length being absent when the text has no (limit+1)-th
    // character, meaning it already fits and is returned whole.
    if (!lengths[1]) {
        return text;
    }
    // The first length is the byte length of the first `kept` characters, so the cut never splits
    // a character.
    text.resize(*lengths[0]);
    text.append(kClipMarker);
    return text;
}

std::string line(std::string_view text, const Secrets& secrets) {
    return clip(scrub(text, secrets), maxLineLength);
}

// The test runs on the raw message, before it is scrubbed or clipped.
bool isRiskDiagnostic(std::string_view message) {
    return std::any_of(
        kRiskDiagnosticMarkers.begin(), kRiskDiagnosticMarkers.end(),
        [&](std::string_view marker) { return message.find(marker) != std::string_view::npos; });
}

}  // namespace

namespace detail {

// Converts optional secrets the same way build does, so measurements see exactly the report's
// redaction.
std::string scrub(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    return InstallerDebugReportBuilder::scrub(text, collectSecrets(secrets));
}

}  // namespace detail

InstallerDebugReport build(const std::optional<InstallResult>& result,
                           const std::vector<std::string>& progressMessages,
                           const InstallerDebugReportMetadata& metadata, std::string_view diagnosticReport,
                           const std::vector<std::optional<std::string>>& extraSecrets) {
    const Secrets secrets = collectSecrets(extraSecrets);
    InstallerDebugReport report;

    const std::size_t tailStart =
        progressMessages.size() -
        std::min(progressMessages.size(), static_cast<std::size_t>(maxProgressTailLines));
    for (std::size_t i = tailStart; i < progressMessages.size(); ++i) {
        report.progressTail.push_back(line(progressMessages[i], secrets));
    }

    // Scans oldest first and stops once 20 distinct lines are collected; later risk lines are then
    // dropped even if they differ.
    for (const auto& message : progressMessages) {
        if (report.riskDiagnostics.size() >= static_cast<std::size_t>(maxRiskDiagnosticsLines)) {
            break;
        }
        if (!isRiskDiagnostic(message)) {
            continue;
        }
        std::string clipped = line(message, secrets);
        // Duplicates are judged after scrubbing and clipping, so two messages that differ only in
        // a secret or beyond the limit count as one.
        if (std::find(report.riskDiagnostics.begin(), report.riskDiagnostics.end(), clipped) ==
            report.riskDiagnostics.end()) {
            report.riskDiagnostics.push_back(std::move(clipped));
        }
    }

    // Metadata fields are scrubbed and clipped like log lines, since a URL or user agent could
    // carry a key.
    report.platform = line(metadata.platform, secrets);
    report.osVersion = line(metadata.osVersion, secrets);
    report.arch = line(metadata.arch, secrets);
    report.appVersion = line(metadata.appVersion, secrets);
    report.installerVersion = line(metadata.installerVersion, secrets);
    report.userAgent = line(metadata.userAgent, secrets);
    report.siteId = line(metadata.siteId, secrets);
    report.webuiUrl = line(metadata.webuiUrl, secrets);
    report.apiBaseUrl = line(metadata.apiBaseUrl, secrets);

    // With no result the status line is empty, and resultOk below is false.
    report.statusText = line(result ? result->message : std::string(), secrets);
    if (result && result->failedStep) {
        report.codes.emplace_back(rawValue(*result->failedStep));
    }
    // Uses the 16000 limit, not the per-line one, but still passes through the same scrub.
    report.diagnosticReport = clip(scrub(diagnosticReport, secrets), maxDiagnosticReportLength);
    report.resultOk = result && result->succeeded;
    report.detailText.clear();
    // Set last so every report built here carries version 1 whatever the default of the type.
    report.reportVersion = 1;
    return report;
}

}  // namespace kestrune::InstallerDebugReportBuilder
