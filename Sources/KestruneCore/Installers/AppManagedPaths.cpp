/*
 * Derives the application's support, cache and log folders by joining strings alone, never
 * touching the file system; cacheDir and logsDir rebuild their paths from supportRoot on each
 * call.
 */
#include "Installers/AppManagedPaths.h"

namespace kestrune {
namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
    // Stops at one character, so "/" and "///" both become "/" rather than empty.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// Path-component composition: one "/" at the joint however the parts are written, none at the end.
std::string appendComponent(std::string_view base, std::string_view component) {
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    component = withoutTrailingSlashes(component);
    base = withoutTrailingSlashes(base);
    // An empty component returns the base unchanged; an empty base returns the component alone.
    if (component.empty()) {
        return std::string(base);
    }
    if (base.empty()) {
        return std::string(component);
    }
    std::string joined(base);
    // Base "/Support/" with "/Kestrune/" gives "/Support/Kestrune"; base "/" with "x" gives "/x",
    // the base already ending in "/".
    if (joined.back() != '/') {
        joined += '/';
    }
    joined += component;
    return joined;
}

}  // namespace

AppManagedPaths::AppManagedPaths(std::string_view applicationSupportDirectory, std::string_view appName)
    : supportRoot(appendComponent(applicationSupportDirectory, appName)) {}

std::string AppManagedPaths::cacheDir() const {
    return appendComponent(supportRoot, "cache");
}

std::string AppManagedPaths::logsDir() const {
    return appendComponent(supportRoot, "logs");
}

}  // namespace kestrune
