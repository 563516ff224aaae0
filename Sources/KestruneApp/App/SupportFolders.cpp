#include "App/SupportFolders.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "App/AppEnvironment.h"
#include "Installers/AppManagedPaths.h"
#include "Support/FileSystem.h"

namespace kestrune {

std::string SupportFolders::supportDirectory(const Environment& environment) {
    const std::string home = resolveHomeDirectory(environment);
    const std::string base = home == "/" ? std::string() : home;
#if defined(__APPLE__)
    return base + "/Library/Application Support";
#else
    // A relative value is invalid by the base-directory rules and would follow the current directory.
    if (const auto found = environment.find("XDG_DATA_HOME");
        found != environment.end() && found->second.starts_with('/')) {
        return found->second;
    }
    return base + "/.local/share";
#endif
}

std::string SupportFolders::appFolderName(std::string_view appName) {
    // The name comes from the site's configuration, which may come from the network: it must not lead
    // the logs anywhere but into their own folder.
    if (appName.empty() || appName == "." || appName.find('/') != std::string_view::npos ||
        appName.find("..") != std::string_view::npos || appName.find('\0') != std::string_view::npos) {
        return std::string(fallbackAppName);
    }
    return std::string(appName);
}

std::string SupportFolders::logsDirectory(std::string_view supportDirectory, std::string_view appName) {
    return AppManagedPaths(supportDirectory, appFolderName(appName)).logsDir();
}

void RunEventLog::startRun() {
    const std::string previous = FileSystem::join(log_.directory(), SupportFolders::previousEventsFilename);
    if (std::rename(log_.eventsPath().c_str(), previous.c_str()) != 0 && errno != ENOENT) {
        remember(std::system_error(errno, std::generic_category(), previous).what());
    }
}

void RunEventLog::append(const InstallEvent& event) {
    try {
        log_.appendEvent(event);
    } catch (const std::exception& error) {
        remember(error.what());
    } catch (...) {
        remember("unknown error");
    }
}

void RunEventLog::remember(std::string failure) {
    if (!failure_) {
        failure_ = std::move(failure);
    }
}

}  // namespace kestrune
