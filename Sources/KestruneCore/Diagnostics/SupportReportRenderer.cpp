/*
 * Renders a DiagnosticResult as a plain-text support report. A title, timestamp and overall
 * verdict are followed by Catalog, Config, Auth, Network, API, CLI and Recommendation sections.
 * Lines are gathered in order, joined with newlines, and the whole text is passed once through
 * DiagnosticsRedaction::sanitizeText with the auth API key as its secret, so no section has to
 * mask the key itself. Empty sections print a placeholder: "-" for Network and Recommendation,
 * "SKIPPED" for API and CLI.
 */
#include "Diagnostics/SupportReportRenderer.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <string_view>
#include <vector>

#include "Diagnostics/DiagnosticsRedaction.h"

namespace kestrune::SupportReportRenderer {

namespace {

constexpr std::string_view kTitle = "Kestrune Debug Diagnostics Report";
constexpr std::string_view kGeneratedLabel = "Generated at: ";
constexpr std::string_view kOverallLabel = "Overall: ";
constexpr std::string_view kOverallOk = "OK";
constexpr std::string_view kOverallNotOk = "NOT OK";
constexpr std::string_view kWebuiLabel = "WebUI URLs: ";
constexpr std::string_view kDuplicateKeysLabel = "Duplicate keys: ";
constexpr std::string_view kApiKeyLabel = "API key: ";
constexpr std::string_view kCliHeader = "[Codex CLI]";
constexpr std::string_view kBackupSeparator = "; backup: ";
constexpr std::string_view kDash = "-";
constexpr std::string_view kSkipped = "SKIPPED";

// No separator before the first item; an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result += ", ";
        }
        result += items[i];
    }
    return result;
}

std::string orDash(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string(kDash);
}

// An empty vector joins to "", which the optional overload turns into "-".
std::string orDash(const std::vector<std::string>& items) {
    return orDash(std::optional(joined(items)));
}

bool presentAndNotEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// Zero-padded to `width` digits; a wider number keeps all its digits.
void appendPadded(std::string& out, long long value, int width) {
    // The sign is written before the padding, so -5 at width 2 gives "-05".
    if (value < 0) {
        out += '-';
        value = -value;
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    // Pads to the width: 7 at width 2 gives "07", while a year such as 12345 at width 4 keeps all
    // five digits.
    for (auto length = end - digits; length < width; ++length) {
        out += '0';
    }
    out.append(digits, end);
}

// "yyyy-MM-ddTHH:mm:ss" in the machine's time zone, without a zone suffix.
std::string iso8601Seconds(std::chrono::system_clock::time_point when) {
    // floor rounds toward negative infinity, so a time before the epoch still lands on the earlier
    // whole second.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    const std::time_t time = static_cast<std::time_t>(seconds);
    ::tzset();
    std::tm local{};
    // If the conversion fails, the Generated line shows "-" rather than a partial date.
    if (::localtime_r(&time, &local) == nullptr) {
        return std::string(kDash);
    }
    std::string out;
    // struct tm counts years from 1900 and months from zero, hence both offsets.
    appendPadded(out, static_cast<long long>(local.tm_year) + 1900, 4);
    out += '-';
    appendPadded(out, local.tm_mon + 1, 2);
    out += '-';
    appendPadded(out, local.tm_mday, 2);
    out += 'T';
    appendPadded(out, local.tm_hour, 2);
    out += ':';
    appendPadded(out, local.tm_min, 2);
    out += ':';
    appendPadded(out, local.tm_sec, 2);
    return out;
}

}  // namespace

// The clock is injected, so the Generated line can be fixed for a given time.
std::string render(const DiagnosticResult& result, const std::optional<std::string>& catalogError,
                   const WallClock& clock) {
    std::vector<std::string> lines;
    const auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };
    const auto label = [](std::string_view name, const std::string& value) {
        return std::string(name) + value;
    };

    add(std::string(kTitle));
    add(label(kGeneratedLabel, iso8601Seconds(clock.now())));
    add(label(kOverallLabel, std::string(result.ok ? kOverallOk : kOverallNotOk)));
    if (!result.codes.empty()) {
        add("Result codes: " + joined(result.codes));
    }
    if (presentAndNotEmpty(catalogError)) {
        add("Catalog error: " + *catalogError);
    }

    // The whole Catalog section is omitted when no catalog was loaded, unlike later sections,
    // which always print a header.
    if (const auto& catalog = result.catalog) {
        add("");
        add("[Catalog]");
        add("Source: " + orDash(catalog->source));
        add("Test model: " + catalog->testModel);
        add(label(kWebuiLabel, orDash(catalog->webuiUrls)));
        add("Codex API URLs: " + orDash(catalog->codexApiBaseUrls));
    }

    const ConfigState& config = result.config;
    add("");
    add("[Config]");
    add("Path: " + orDash(config.path));
    add("Codes: " + orDash(config.codes));
    add("Model: " + orDash(config.model));
    add("Provider: " + orDash(config.providerId));
    add("Base URL: " + orDash(config.baseUrl));
    // Always printed as "-"; the ConfigState fields are not consulted for it.
    add("Built-in URL: -");
    if (!config.duplicateKeys.empty()) {
        add(label(kDuplicateKeysLabel, joined(config.duplicateKeys)));
    }
    // Printed whenever an error is present, even an empty one, unlike the presentAndNotEmpty
    // checks elsewhere.
    if (config.error) {
        add("Error: " + *config.error);
    }

    const AuthState& auth = result.auth;
    add("");
    add("[Auth]");
    add("Path: " + orDash(auth.path));
    add("Codes: " + orDash(auth.codes));
    add(label(kApiKeyLabel, orDash(auth.redactedApiKey)));
    if (auth.error) {
        add("Error: " + *auth.error);
    }

    add("");
    add("[Network]");
    for (const auto& check : result.networkChecks) {
        add(check.displayName + ": " + check.status + "; " + check.detail);
        if (!check.proxyEnv.empty()) {
            add("Proxy env: " + joined(check.proxyEnv));
        }
        if (presentAndNotEmpty(check.egressCountry)) {
            // The proxy-or-overseas note is only reachable when an egress country is known.
            add("Egress country: " + *check.egressCountry +
                (check.suspectedProxyOrOverseas ? " (suspected proxy or overseas)" : ""));
        }
    }
    // A network section with no checks shows "-", while the API and CLI sections show SKIPPED.
    if (result.networkChecks.empty()) {
        add(std::string(kDash));
    }

    add("");
    add("[API]");
    for (const auto& check : result.apiChecks) {
        add(check.displayName + ": " + check.category + "; " + check.detail);
        if (presentAndNotEmpty(check.extractedGroup)) {
            add("Extracted group: " + *check.extractedGroup);
        }
        if (!check.recommendation.empty()) {
            add("API recommendation: " + check.recommendation);
        }
    }
    if (result.apiChecks.empty()) {
        add(std::string(kSkipped));
    }

    add("");
    add(std::string(kCliHeader));
    for (const auto& check : result.cliChecks) {
        std::string line = check.displayName + ": " + check.status + "; " + check.detail;
        // Only present paths are appended; an empty but present path still adds the separator.
        if (check.backupPath) {
            line += kBackupSeparator;
            line += *check.backupPath;
        }
        add(std::move(line));
    }
    if (result.cliChecks.empty()) {
        add(std::string(kSkipped));
    }

    add("");
    add("[Recommendation]");
    if (const auto& recommendation = result.recommendation) {
        add(recommendation->displayName + ": " + recommendation->baseUrl + "; " + recommendation->reason);
    } else {
        add(std::string(kDash));
    }

    // Lines are joined with '\n' and no trailing newline; the blank entries added earlier become
    // the empty lines between sections.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    // Every occurrence of the plain key becomes its display mask, and any bearer header becomes
    // the redacted mark. With no key, only headers are replaced.
    return DiagnosticsRedaction::sanitizeText(text, {auth.apiKey});
}

}  // namespace kestrune::SupportReportRenderer
