/*
 * Fixes the JSON form of InstallerDebugReport by comparing its canonical dump with literal text:
 * keys come out sorted and snake_case, a default report holds every key with empty values,
 * report_version 1 and result_ok false, and set fields pass through without changes.
 */
#include "Domain/InstallerDebugReport.h"

#include <gtest/gtest.h>

#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

TEST(InstallerDebugReport, DefaultReportJSON) {
    EXPECT_EQ(PythonJSON::dumpsCanonical(InstallerDebugReport().json()),
              R"({"api_base_url":"","app_version":"","arch":"","codes":[],"detail_text":"",)"
              R"("diagnostic_report":"","installer_version":"","os_version":"","platform":"",)"
              R"("progress_tail":[],"report_version":1,"result_ok":false,"risk_diagnostics":[],"site_id":"",)"
              R"("status_text":"","user_agent":"","webui_url":""})");
}

TEST(InstallerDebugReport, CarriesEveryFieldUnchanged) {
    InstallerDebugReport report;
    report.reportVersion = 12;
    report.platform = "linux";
    report.osVersion = "Debian 12";
    report.arch = "x86_64";
    report.appVersion = "1.0.0";
    report.installerVersion = "7";
    report.userAgent = "Kestrune/1.0.0";
    report.siteId = "s1";
    report.webuiUrl = "https://w";
    report.apiBaseUrl = "https://a";
    report.resultOk = true;
    // Non-ASCII text stays as raw UTF-8, while quotes and the newline in detail_text are escaped.
    // The codes array keeps "b" before "a", so only object keys are sorted, not arrays.
    report.statusText = "安装失败：\"x\"";
    report.detailText = "line1\nline2";
    report.codes = {"b", "a"};
    report.riskDiagnostics = {"r"};
    report.progressTail = {"p1", "p2"};
    report.diagnosticReport = "d";
    EXPECT_EQ(
        PythonJSON::dumpsCanonical(report.json()),
        R"({"api_base_url":"https://a","app_version":"1.0.0","arch":"x86_64","codes":["b","a"],)"
        R"("detail_text":"line1\nline2","diagnostic_report":"d","installer_version":"7",)"
        R"("os_version":"Debian 12","platform":"linux","progress_tail":["p1","p2"],"report_version":12,)"
        R"("result_ok":true,"risk_diagnostics":["r"],"site_id":"s1","status_text":"安装失败：\"x\"",)"
        R"("user_agent":"Kestrune/1.0.0","webui_url":"https://w"})");
}

}  // namespace
}  // namespace kestrune
