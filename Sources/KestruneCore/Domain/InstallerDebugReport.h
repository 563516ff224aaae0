#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Support/JSONValue.h"

namespace kestrune {

// The redacted report a user sends after a failed installation. The builder has already clipped and
// scrubbed every text; this record only carries them.
struct InstallerDebugReport {
    std::int64_t reportVersion = 1;
    std::string platform;
    std::string osVersion;
    std::string arch;
    std::string appVersion;
    std::string installerVersion;
    std::string userAgent;
    std::string siteId;
    std::string webuiUrl;
    std::string apiBaseUrl;
    bool resultOk = false;
    std::string statusText;
    std::string detailText;
    std::vector<std::string> codes;
    std::vector<std::string> riskDiagnostics;
    std::vector<std::string> progressTail;
    std::string diagnosticReport;

    bool operator==(const InstallerDebugReport&) const = default;

    // An object with exactly the seventeen members the report endpoint reads.
    JSONValue json() const;
};

// The facts about the machine and the build that go into a report.
struct InstallerDebugReportMetadata {
    std::string platform;
    std::string osVersion;
    std::string arch;
    std::string appVersion;
    std::string installerVersion;
    std::string userAgent;
    std::string siteId;
    std::string webuiUrl;
    std::string apiBaseUrl;

    bool operator==(const InstallerDebugReportMetadata&) const = default;
};

// The service's answer to an uploaded report: what the user quotes to support.
struct DebugReportReceipt {
    std::string code;
    std::string sha256;

    bool operator==(const DebugReportReceipt&) const = default;
};

}  // namespace kestrune
