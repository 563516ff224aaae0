/*
 * Declares the plain value types that a diagnostics run fills in: the catalog expected of the
 * relay, the auth.json state, and the network, API and CLI check rows, gathered in
 * DiagnosticResult. String constants name auth codes, error-pattern keys and output file names.
 * ApiCheckCategory crosses to text through rawValue, so ApiCheck stores its category as that raw
 * string. Most types compare member by member with a defaulted operator==.
 */
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Configuration/ConfigState.h"

namespace kestrune {

// The keys of DiagnosticsCatalog::errorPatterns that the classifier consults.
struct ErrorPatternKeys {
    static constexpr std::string_view invalidKey = "invalid_key";
    static constexpr std::string_view quotaInsufficient = "quota_insufficient";
    static constexpr std::string_view upstreamSaturated = "upstream_saturated";
    static constexpr std::string_view groupOrModelUnavailable = "group_or_model_unavailable";
};

// One of these per auth.json reading.
struct AuthStateCodes {
    static constexpr std::string_view missing = "AUTH_MISSING";
    static constexpr std::string_view notFile = "AUTH_NOT_FILE";
    static constexpr std::string_view readFailed = "AUTH_READ_FAILED";
    static constexpr std::string_view jsonInvalid = "AUTH_JSON_INVALID";
    static constexpr std::string_view apiKeyMissing = "AUTH_API_KEY_MISSING";
    static constexpr std::string_view ok = "AUTH_OK";
};

struct DiagnosticsConstants {
    static constexpr std::string_view installEventsFilename = "install-events.jsonl";
    static constexpr std::string_view diagnosticReportFilename = "diagnostic-report.json";
    static constexpr std::string_view supportReportFilename = "support-report-redacted.txt";

    // Lower-case names only: callers lower-case a variable's name before they look it up.
    static const std::set<std::string, std::less<>>& proxyEnvironmentVariableNames();
};

// The declaration order is also the row order of the raw-value table in the source file. Adding,
// removing or reordering an enumerator means changing that table and apiCheckCategoryAllCases
// together.
enum class ApiCheckCategory {
    ok,
    unknownError,
    networkUnreachable,
    apiKeyInvalid,
    apiKeyQuotaInsufficient,
    apiUpstreamSaturated,
    apiKeyGroupOrModelUnavailable,
    skipped,
};

// Its size also sizes the raw-value table, so a ninth enumerator needs an entry here as well as a
// ninth string there.
inline constexpr std::array<ApiCheckCategory, 8> apiCheckCategoryAllCases = {
    ApiCheckCategory::ok,
    ApiCheckCategory::unknownError,
    ApiCheckCategory::networkUnreachable,
    ApiCheckCategory::apiKeyInvalid,
    ApiCheckCategory::apiKeyQuotaInsufficient,
    ApiCheckCategory::apiUpstreamSaturated,
    ApiCheckCategory::apiKeyGroupOrModelUnavailable,
    ApiCheckCategory::skipped,
};

// Throws std::out_of_range for a value that is not one of the eight listed cases.
std::string_view rawValue(ApiCheckCategory category);
// Exact, case-sensitive match of one of the raw values.
std::optional<ApiCheckCategory> apiCheckCategoryFromRawValue(std::string_view text);

// What the diagnostics kit expects of the relay service.
struct DiagnosticsCatalog {
    // Left absent when the catalog's origin is unknown; the support report then prints "-".
    std::optional<std::string> source;
    std::string testModel;
    std::vector<std::string> webuiUrls;
    std::vector<std::string> codexApiBaseUrls;
    std::vector<std::string> expectedModelGroupNames;               // compared case-insensitively
    // A key with no entry here has no patterns to match.
    std::map<std::string, std::vector<std::string>> errorPatterns;  // keyed by ErrorPatternKeys

    // Defaulted: two catalogs are equal only when every member is, including vector order and map
    // contents.
    bool operator==(const DiagnosticsCatalog&) const = default;
};

// The verdict on one API test response.
struct ApiClassification {
    // A default-constructed classification reads as an unknown error, not as ok.
    ApiCheckCategory category = ApiCheckCategory::unknownError;
    std::optional<std::int64_t> statusCode;  // absent when no response arrived
    std::string message;
    std::optional<std::string> errorCode;
    std::optional<std::string> errorType;
    std::optional<std::string> extractedGroup;
    // Stays false unless the classifier finds that the extracted group disagrees with the expected
    // group names.
    bool groupMismatch = false;
    std::string recommendation;

    bool operator==(const ApiClassification&) const = default;
};

// The state of Codex's auth.json.
struct AuthState {
    std::optional<std::string> path;
    // exists and isFile are separate so a path that exists but is a directory can be told apart;
    // that case is AuthStateCodes::notFile.
    bool exists = false;
    bool isFile = false;
    // Values from AuthStateCodes. ok() looks only for AuthStateCodes::ok, and only together with
    // hasApiKey.
    std::vector<std::string> codes;
    bool hasApiKey = false;
    // The masked form that the support report prints; the plain key is never written there.
    std::optional<std::string> redactedApiKey;
    std::optional<std::string> error;
    // The support renderer passes this to sanitizeText as the secret, so any copy of the key in
    // the report text is replaced by its mask.
    std::optional<std::string> apiKey;  // only when the reader was asked to include it

    bool ok() const;

    bool operator==(const AuthState&) const = default;
};

struct NetworkCheck {
    std::string displayName;
    std::string status;
    std::string detail;
    // Each entry is "NAME=value" with the value already stripped of credentials, and the support
    // report prints them as is.
    std::vector<std::string> proxyEnv;
    std::optional<std::string> egressCountry;
    // Only printed when present and non-empty; a true flag adds the "suspected proxy or overseas"
    // note.
    bool suspectedProxyOrOverseas = false;

    bool operator==(const NetworkCheck&) const = default;
};

struct ApiCheck {
    std::string displayName;
    // Kept as text so it can be printed directly; apiCheckCategoryFromRawValue turns it back into
    // the enum.
    std::string category;  // a raw value of ApiCheckCategory
    std::string detail;
    std::optional<std::string> extractedGroup;
    std::string recommendation;

    bool operator==(const ApiCheck&) const = default;
};

struct CliCheck {
    std::string displayName;
    std::string status;
    std::string detail;
    // Absent when no backup was made; the report then appends no "; backup:" part.
    std::optional<std::string> backupPath;

    bool operator==(const CliCheck&) const = default;
};

struct Recommendation {
    std::string displayName;
    std::string baseUrl;
    std::string reason;

    bool operator==(const Recommendation&) const = default;
};

// The whole diagnostics result. Deliberately not comparable.
struct DiagnosticResult {
    // Printed as the report's Overall line; it does not have to agree with the individual check
    // rows.
    bool ok = false;
    std::optional<DiagnosticsCatalog> catalog;
    ConfigState config;
    AuthState auth;
    std::vector<NetworkCheck> networkChecks;
    std::vector<ApiCheck> apiChecks;
    std::vector<CliCheck> cliChecks;
    // Absent gives "-" under the report's Recommendation section.
    std::optional<Recommendation> recommendation;
    std::vector<std::string> codes;
};

}  // namespace kestrune
