#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "Domain/InstallEvent.h"
#include "Support/JSONValue.h"

namespace kestrune {

// The diagnostics kit's folder: an append-only JSON Lines log of install events, a JSON report and the
// plain-text support report. Every write failure throws (std::system_error); the other files stay as they
// were.
class DiagnosticsLog {
public:
    // `appName` is appended to `logsDirectory` as one path component; a relative `logsDirectory` is resolved
    // against the current directory now.
    DiagnosticsLog(std::string_view logsDirectory, std::string_view appName);
    explicit DiagnosticsLog(std::string directory);

    const std::string& directory() const { return directory_; }
    std::string eventsPath() const;
    std::string reportPath() const;
    std::string supportReportPath() const;

    // One compact JSON line per event, added with a single append so that concurrent writers never
    // interleave within a line. A progress that is not finite is left out so the line stays valid JSON.
    void appendEvent(const InstallEvent& event) const;
    // Every event in file order; a missing or unreadable file gives none. The first line that is not a
    // valid event throws PythonJSONError and no partial list is returned.
    std::vector<InstallEvent> readEvents() const;
    // Sorted keys, two-space indentation and a final "\n"; replaced atomically.
    void writeReportJSON(const JSONValue& value) const;
    // The text unchanged; replaced atomically.
    void writeSupportReport(std::string_view text) const;

private:
    void ensureDirectory() const;
    std::string pathOf(std::string_view fileName) const;

    std::string directory_;
};

}  // namespace kestrune
