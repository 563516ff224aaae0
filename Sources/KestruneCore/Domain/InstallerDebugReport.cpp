/*
 * Serialises a debug report into a JSON object whose member names are snake_case keys. Every text
 * and list is copied unchanged.
 */
#include "Domain/InstallerDebugReport.h"

#include <string_view>
#include <utility>

namespace kestrune {

namespace {

// Keeps the vector's order, and turns an empty vector into an empty array rather than leaving the
// member out.
JSONValue stringArray(const std::vector<std::string>& texts) {
    JSONValue::Array elements;
    elements.reserve(texts.size());
    for (const auto& text : texts) {
        elements.push_back(JSONValue::string(text));
    }
    return JSONValue::array(std::move(elements));
}

}  // namespace

JSONValue InstallerDebugReport::json() const {
    JSONValue::Object members;
    // emplace leaves an existing member alone, so each key must be put only once. The seventeen
    // keys below are distinct.
    const auto put = [&members](std::string_view key, JSONValue value) {
        members.emplace(std::string(key), std::move(value));
    };
    // The version goes out as a JSON integer rather than a string, so a reader sees 1, not "1".
    put("report_version", JSONValue::integer(reportVersion));
    put("platform", JSONValue::string(platform));
    put("os_version", JSONValue::string(osVersion));
    put("arch", JSONValue::string(arch));
    put("app_version", JSONValue::string(appVersion));
    put("installer_version", JSONValue::string(installerVersion));
    put("user_agent", JSONValue::string(userAgent));
    put("site_id", JSONValue::string(siteId));
    put("webui_url", JSONValue::string(webuiUrl));
    put("api_base_url", JSONValue::string(apiBaseUrl));
    put("result_ok", JSONValue::boolean(resultOk));
    put("status_text", JSONValue::string(statusText));
    put("detail_text", JSONValue::string(detailText));
    put("codes", stringArray(codes));
    put("risk_diagnostics", stringArray(riskDiagnostics));
    put("progress_tail", stringArray(progressTail));
    put("diagnostic_report", JSONValue::string(diagnosticReport));
    return JSONValue::object(std::move(members));
}

}  // namespace kestrune
