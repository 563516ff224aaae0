#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "Diagnostics/DiagnosticsLog.h"
#include "Domain/InstallEvent.h"
#include "Support/ProcessEnvironment.h"

namespace kestrune {

// Where the support actions keep their files: the app's logs folder inside the user's support-files folder.
namespace SupportFolders {

inline constexpr std::string_view fallbackAppName = "Kestrune";
inline constexpr std::string_view previousEventsFilename = "install-events.previous.jsonl";

// "~/Library/Application Support" on macOS; elsewhere an absolute $XDG_DATA_HOME, else "~/.local/share".
std::string supportDirectory(const Environment& environment);
// The site's app name when it is one plain path component, else the fallback name.
std::string appFolderName(std::string_view appName);
// AppManagedPaths(supportDirectory, appFolderName(appName)).logsDir().
std::string logsDirectory(std::string_view supportDirectory, std::string_view appName);

}  // namespace SupportFolders

// One run's events file in the logs folder. Not thread-safe: its owner calls it from one job at a time.
class RunEventLog {
public:
    explicit RunEventLog(std::string logsDirectory) : log_(std::move(logsDirectory)) {}

    const DiagnosticsLog& log() const { return log_; }
    // Keeps the previous run's events file as the one previous copy, so this run starts a new file.
    void startRun();
    // Never throws: a failure is remembered instead, and the run goes on.
    void append(const InstallEvent& event);
    // The first failure of this run's writes, as the file system described it.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    void remember(std::string failure);

    DiagnosticsLog log_;
    std::optional<std::string> failure_;
};

}  // namespace kestrune
