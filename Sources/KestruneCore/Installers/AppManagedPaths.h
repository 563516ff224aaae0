#pragma once
#include <string>
#include <string_view>

namespace kestrune {

// The application's own folder inside the support-files folder, and its cache and log folders.
struct AppManagedPaths {
    std::string supportRoot;  // never ends with "/" (unless it is the root itself)

    AppManagedPaths(std::string_view applicationSupportDirectory, std::string_view appName);

    std::string cacheDir() const;
    std::string logsDir() const;

    bool operator==(const AppManagedPaths&) const = default;
};

}  // namespace kestrune
