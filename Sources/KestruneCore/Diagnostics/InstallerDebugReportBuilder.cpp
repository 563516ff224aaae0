#include "Diagnostics/InstallerDebugReportBuilder.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "Diagnostics/DiagnosticsRedaction.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiRedaction.h"
#include "Support/Unicode.h"

namespace kestrune::InstallerDebugReportBuilder {

namespace {

constexpr std::string_view kClipMarker = "…[truncated]";
constexpr std::size_t kClipMarkerLength = 12;
constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::array<std::string_view, 2> kRiskDiagnosticMarkers = {"风险信封", "风险指纹"};

// Stands in for a removed secret while the key pattern runs. It is made of key characters, so a key that
// the secret sat in still matches as one run and no tail of it escapes, yet it cannot form the key prefix
// with its neighbours. Should a text already hold it, that text is only redacted as well.
constexpr std::string_view kSecretPlaceholder = "kestrune.redacted.secret";

struct Secrets {
    std::vector<std::string> all;
    std::vector<std::string> plain;  // those that are not wholly one API key
    std::vector<std::string> keys;   // wholly one API key: the key pattern shows them as the key prefix
};

// The redacted form itself passes through the key pattern unchanged, so it is not taken for a key.
bool isWhollyOneApiKey(std::string_view secret) {
    return secret != NewApiConstants::redactedApiKeyText &&
           NewApiRedaction::redactApiKeys(secret) == NewApiConstants::redactedApiKeyText;
}

Secrets collectSecrets(const std::vector<std::optional<std::string>>& extraSecrets) {
    Secrets secrets;
    for (const auto& secret : extraSecrets) {
        if (secret && !secret->empty()) {
            secrets.all.push_back(*secret);
            (isWhollyOneApiKey(*secret) ? secrets.keys : secrets.plain).push_back(*secret);
        }
    }
    return secrets;
}

struct Occurrence {
    std::size_t begin;
    std::size_t end;
    bool replaced;
};

void addOccurrences(std::vector<Occurrence>& into, std::string_view text,
                    const std::vector<std::string>& secrets, bool replaced) {
    for (const auto& secret : secrets) {
        // Overlapping occurrences too: "abab" in "ababab" must take the whole run.
        for (std::size_t at = text.find(secret); at != std::string_view::npos;
             at = text.find(secret, at + 1)) {
            into.push_back({at, at + secret.size(), replaced});
        }
    }
}

// Every run of overlapping occurrences that holds at least one of `replaced` becomes one `replacement`, so
// neither the order of the secrets nor an overlap between them can leave a piece of one behind. Occurrences
// of `absorbed` are taken into such a run but left alone on their own.
std::string replaceOccurrences(std::string_view text, const std::vector<std::string>& replaced,
                               const std::vector<std::string>& absorbed, std::string_view replacement) {
    std::vector<Occurrence> occurrences;
    addOccurrences(occurrences, text, replaced, true);
    if (occurrences.empty()) {
        return std::string(text);
    }
    addOccurrences(occurrences, text, absorbed, false);
    std::sort(occurrences.begin(), occurrences.end(),
              [](const Occurrence& a, const Occurrence& b) { return a.begin < b.begin; });

    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < occurrences.size();) {
        Occurrence run = occurrences[i++];
        while (i < occurrences.size() && occurrences[i].begin < run.end) {
            run.end = std::max(run.end, occurrences[i].end);
            run.replaced = run.replaced || occurrences[i].replaced;
            ++i;
        }
        if (run.replaced) {
            result.append(text.substr(copied, run.begin - copied));
            result.append(replacement);
            copied = run.end;
        }
    }
    result.append(text.substr(copied));
    return result;
}

// Secrets that are not keys go first: the key pattern would otherwise cut a password that holds the key
// prefix and leave its head behind. Keys given as secrets are left to the key pattern so that they still
// read as the key prefix followed by "[REDACTED]". The second pass over all secrets catches whatever the
// earlier replacements joined together.
std::string scrub(std::string_view text, const Secrets& secrets) {
    std::string current = replaceOccurrences(text, secrets.plain, secrets.keys, kSecretPlaceholder);
    current = NewApiRedaction::redactApiKeys(current);
    if (!secrets.plain.empty()) {
        DiagnosticsRedaction::detail::replaceAll(current, kSecretPlaceholder, kRedacted);
    }
    current = replaceOccurrences(current, secrets.all, {}, kRedacted);
    return DiagnosticsRedaction::detail::redactAuthorizationHeaders(current);
}

std::string clip(std::string text, std::int64_t limit) {
    const auto maxLength = static_cast<std::size_t>(limit);
    if (Unicode::graphemeCount(text) <= maxLength) {
        return text;
    }
    const std::size_t kept = maxLength > kClipMarkerLength ? maxLength - kClipMarkerLength : 0;
    return Unicode::graphemePrefix(text, kept) + std::string(kClipMarker);
}

std::string line(std::string_view text, const Secrets& secrets) {
    return clip(scrub(text, secrets), maxLineLength);
}

bool isRiskDiagnostic(std::string_view message) {
    return std::any_of(
        kRiskDiagnosticMarkers.begin(), kRiskDiagnosticMarkers.end(),
        [&](std::string_view marker) { return message.find(marker) != std::string_view::npos; });
}

}  // namespace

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

    for (const auto& message : progressMessages) {
        if (report.riskDiagnostics.size() >= static_cast<std::size_t>(maxRiskDiagnosticsLines)) {
            break;
        }
        if (!isRiskDiagnostic(message)) {
            continue;
        }
        std::string clipped = line(message, secrets);
        if (std::find(report.riskDiagnostics.begin(), report.riskDiagnostics.end(), clipped) ==
            report.riskDiagnostics.end()) {
            report.riskDiagnostics.push_back(std::move(clipped));
        }
    }

    report.platform = line(metadata.platform, secrets);
    report.osVersion = line(metadata.osVersion, secrets);
    report.arch = line(metadata.arch, secrets);
    report.appVersion = line(metadata.appVersion, secrets);
    report.installerVersion = line(metadata.installerVersion, secrets);
    report.userAgent = line(metadata.userAgent, secrets);
    report.siteId = line(metadata.siteId, secrets);
    report.webuiUrl = line(metadata.webuiUrl, secrets);
    report.apiBaseUrl = line(metadata.apiBaseUrl, secrets);

    report.statusText = line(result ? result->message : std::string(), secrets);
    if (result && result->failedStep) {
        report.codes.emplace_back(rawValue(*result->failedStep));
    }
    report.diagnosticReport = clip(scrub(diagnosticReport, secrets), maxDiagnosticReportLength);
    report.resultOk = result && result->succeeded;
    report.detailText.clear();
    report.reportVersion = 1;
    return report;
}

}  // namespace kestrune::InstallerDebugReportBuilder
