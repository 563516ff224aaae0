/*
 * Converts each ApiCheckCategory to and from its upper-case raw string through one table indexed
 * by the enumerator's value. It also holds the proxy variable names and decides whether an
 * auth.json reading is usable.
 */
#include "Diagnostics/DiagnosticsModels.h"

#include <algorithm>

namespace kestrune {

namespace {

// Indexed by the enumerator's value.
constexpr std::array<std::string_view, apiCheckCategoryAllCases.size()> kCategoryRawValues = {
    "OK",
    "UNKNOWN_ERROR",
    "NETWORK_UNREACHABLE",
    "API_KEY_INVALID",
    "API_KEY_QUOTA_INSUFFICIENT",
    "API_UPSTREAM_SATURATED",
    "API_KEY_GROUP_OR_MODEL_UNAVAILABLE",
    "SKIPPED",
};

}  // namespace

// A function-local static, so the set is built once on first call and shared by every caller.
const std::set<std::string, std::less<>>& DiagnosticsConstants::proxyEnvironmentVariableNames() {
    static const std::set<std::string, std::less<>> names = {"http_proxy", "https_proxy", "all_proxy",
                                                             "no_proxy"};
    return names;
}

std::string_view rawValue(ApiCheckCategory category) {
    // at() throws std::out_of_range for any value past the table's eight entries, such as an
    // integer cast into the enum.
    return kCategoryRawValues.at(static_cast<std::size_t>(category));
}

std::optional<ApiCheckCategory> apiCheckCategoryFromRawValue(std::string_view text) {
    // A linear scan over the eight cases; any text matching none gives nullopt.
    for (ApiCheckCategory category : apiCheckCategoryAllCases) {
        if (rawValue(category) == text) {
            return category;
        }
    }
    return std::nullopt;
}

bool AuthState::ok() const {
    // Both conditions are needed: the AUTH_OK code alone does not make the state usable without a
    // key present.
    return hasApiKey && std::find(codes.begin(), codes.end(), AuthStateCodes::ok) != codes.end();
}

}  // namespace kestrune
