/*
 * Finds the folder of the running executable, then the packaged site folder beside it, then named
 * files inside that folder. The executable's path comes from dyld on macOS and from /proc/self/exe
 * elsewhere, and is cut at its last slash. Two fixed places below that folder are tried in order.
 * Each step returns nothing on failure, and the next step passes that on.
 */
#include "App/SiteResources.h"

#include <limits.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cstdint>
#include <vector>

#include "Support/FileSystem.h"

namespace kestrune::SiteResources {

namespace {

std::optional<std::string> executablePath() {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // With a zero size this first call fails but stores the needed length in size.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return std::nullopt;
    }
    char resolved[PATH_MAX];
    if (::realpath(buffer.data(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
#else
    std::vector<char> buffer(PATH_MAX + 1, '\0');
    // readlink writes no terminator, so the returned length alone bounds the string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
#endif
}

}  // namespace

std::optional<std::string> executableDirectory() {
    const auto path = executablePath();
    if (!path) {
        return std::nullopt;
    }
    const auto slash = path->rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    // For "/prog" the slash is at 0, so the result is "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path->substr(0, slash);
}

std::optional<std::string> locateSiteDirectory(const std::string& executableDirectory) {
    for (const char* relative : {"/site", "/../share/kestrune/site"}) {
        const std::string candidate = executableDirectory + relative;
        if (FileSystem::isDirectory(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> locateSiteDirectory() {
    const auto directory = executableDirectory();
    return directory ? locateSiteDirectory(*directory) : std::nullopt;
}

std::optional<std::string> resourcePath(const std::optional<std::string>& siteDirectory,
                                        const std::string& name) {
    if (!siteDirectory) {
        return std::nullopt;
    }
    std::string path = *siteDirectory + "/" + name;
    if (!FileSystem::isRegularFile(path)) {
        return std::nullopt;
    }
    return path;
}

}  // namespace kestrune::SiteResources
