/*
 * Confines npm runs to a minimal, pinned setup. It builds the subprocess environment from HOME,
 * TMPDIR and a PATH led by npm's own folder, plus proxy settings from the caller's environment
 * that pass validation. It also pins npm's registry, cache and config flags and creates the cache
 * folder. The user folders come from the account and, on Apple platforms, the per-user temporary
 * folder, and a valid HOME in the given environment takes precedence. Separately, it derives from
 * a system Node runtime where a global npm install lands and checks that the current user may
 * write there.
 */
#include "Installers/IsolatedNpmExecutionPolicy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "Support/FileSystem.h"
#include "Support/ProcessEnvironment.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune {

namespace {

// Both cases are listed because tools read either. Each usable one is copied under its own name,
// so none replaces another.
constexpr std::array<std::string_view, 6> kProxyVariables = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY",
                                                             "https_proxy", "http_proxy", "all_proxy"};
// The scheme is compared after lowercasing, so "HTTPS" is accepted too.
constexpr std::array<std::string_view, 5> kProxySchemes = {"http", "https", "socks", "socks5", "socks5h"};
constexpr std::array<std::string_view, 2> kProxyExclusionVariables = {"NO_PROXY", "no_proxy"};

// Only A to Z are changed; every other byte, including UTF-8 sequences, passes through unchanged.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

// A value is rejected when it is empty, holds control or format characters, or lacks a scheme or a
// non-empty host; an ftp scheme is also dropped.
bool isUsableProxy(const std::string& value) {
    if (value.empty() || Unicode::containsControlOrFormat(value)) {
        return false;
    }
    const auto url = UrlComponents::parse(value);
    if (!url || !url->scheme || !url->host || url->host->empty()) {
        return false;
    }
    const std::string scheme = asciiLowercased(*url->scheme);
    for (const auto accepted : kProxySchemes) {
        if (scheme == accepted) {
            return true;
        }
    }
    return false;
}

// The path's components with "." and empty ones dropped and ".." applied (a ".." at the root stays there).
std::vector<std::string_view> standardizedComponents(std::string_view path) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    // Using `<=` lets the text after the final slash be read as the last component. For example,
    // "/a/./b/../c" gives [a, c].
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    return components;
}

// Each of the first `count` components gets a leading slash; zero components give "/". For
// example, [usr, local, bin] with count 2 gives "/usr/local".
std::string absolutePath(const std::vector<std::string_view>& components, std::size_t count) {
    std::string path;
    for (std::size_t index = 0; index < count; ++index) {
        path += '/';
        path += components[index];
    }
    return path.empty() ? "/" : path;
}

// The folder that holds `path`, without a trailing slash. A relative path is taken from the working folder,
// as the file's own location would be.
std::string containingFolder(std::string_view path) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::array<char, 4096> buffer{};
        // When the working folder cannot be read, for example because it is longer than the
        // buffer, the path is resolved from "/".
        const std::string current = ::getcwd(buffer.data(), buffer.size()) != nullptr ? buffer.data() : "/";
        absolute = FileSystem::join(current, absolute);
    }
    // Trailing slashes are dropped first, so "/opt/npm/" gives "/opt", and "/npm" gives "/".
    while (absolute.size() > 1 && absolute.back() == '/') {
        absolute.pop_back();
    }
    std::size_t slash = absolute.rfind('/');
    std::string folder = absolute.substr(0, slash == std::string::npos ? 0 : slash);
    // This collapses repeated slashes before the last component: "/opt//npm" gives "/opt".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder.empty() ? "/" : folder;
}

// A folder the current user may create entries in. A dangling link or a file counts as in the way.
bool isWritableFolder(const std::string& path) {
    struct stat status {};
    // Because stat follows links, a link to a folder counts as that folder. Write and search
    // permission are both needed to create entries.
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

NpmExecutionPolicyError::NpmExecutionPolicyError(Kind kind, std::string path)
    : kind_(kind), path_(std::move(path)), description_("npm cache path is not a directory: " + path_) {}

NpmExecutionPolicyError NpmExecutionPolicyError::cachePathIsNotDirectory(std::string path) {
    return NpmExecutionPolicyError(Kind::cachePathIsNotDirectory, std::move(path));
}

IsolatedNpmExecutionPolicy::UserFolders IsolatedNpmExecutionPolicy::UserFolders::current() {
    UserFolders folders;
    // Falls back to "/" when the account's home cannot be found.
    folders.homeDirectory = ProcessEnvironment::accountHomeDirectory().value_or("/");
    folders.temporaryDirectory = "/tmp";
#if defined(__APPLE__)
    std::array<char, 1024> temporary{};
    // confstr returns the needed size including the terminator, or 0 on failure. A longer result
    // would have been truncated, so "/tmp" is kept in that case.
    const std::size_t length = ::confstr(_CS_DARWIN_USER_TEMP_DIR, temporary.data(), temporary.size());
    if (length > 0 && length <= temporary.size()) {
        std::string path(temporary.data());
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        folders.temporaryDirectory = path;
    }
#endif
    return folders;
}

IsolatedNpmExecutionPolicy::IsolatedNpmExecutionPolicy(const Environment& environment,
                                                       const UserFolders& fileManager)
    : homeDirectory(fileManager.homeDirectory),
      temporaryDirectory(fileManager.temporaryDirectory),
      environment(environment) {
    // HOME from the given environment replaces the account's home only when, after trimming, it is
    // non-empty and free of control or format characters.
    if (const auto home = environment.find("HOME"); home != environment.end()) {
        std::string trimmed = Unicode::trimWhitespaceAndNewlines(home->second);
        if (!trimmed.empty() && !Unicode::containsControlOrFormat(trimmed)) {
            homeDirectory = std::move(trimmed);
        }
    }
}

// The environment starts empty rather than from the caller's, so only these three variables and
// accepted proxy settings reach npm. npm's folder leads PATH, so programs beside npm are found
// before those in /usr/bin and /bin.
Environment IsolatedNpmExecutionPolicy::subprocessEnvironment(const std::string& npmPath) const {
    Environment result{
        {"HOME", homeDirectory},
        {"PATH", containingFolder(npmPath) + ":/usr/bin:/bin"},
        {"TMPDIR", temporaryDirectory},
    };
    for (const auto name : kProxyVariables) {
        const auto entry = environment.find(std::string(name));
        if (entry != environment.end() && isUsableProxy(entry->second)) {
            result.insert_or_assign(entry->first, entry->second);
        }
    }
    // Exclusion lists need only be non-empty and free of control or format characters; their
    // contents are not parsed.
    for (const auto name : kProxyExclusionVariables) {
        const auto entry = environment.find(std::string(name));
        if (entry != environment.end() && !entry->second.empty() &&
            !Unicode::containsControlOrFormat(entry->second)) {
            result.insert_or_assign(entry->first, entry->second);
        }
    }
    return result;
}

std::vector<std::string> IsolatedNpmExecutionPolicy::pinnedArguments(
    const std::string& registry, const std::string& cacheDirectory) const {
    // The registry is set both globally and for the @openai scope. --userconfig=/dev/null keeps
    // the user's npmrc from applying.
    return {
        "--registry=" + registry, "--@openai:registry=" + registry,
        "--strict-ssl=true",      "--userconfig=/dev/null",
        "--script-shell=/bin/sh", "--cache=" + cacheDirectory,
        "--prefer-online=true",   "--offline=false",
    };
}

void IsolatedNpmExecutionPolicy::prepareCacheDirectory(const std::string& path) const {
    FileSystem::createDirectories(path);
    // This check catches a path that exists but is not a folder and reports it as
    // cachePathIsNotDirectory.
    if (!FileSystem::isDirectory(path)) {
        throw NpmExecutionPolicyError::cachePathIsNotDirectory(path);
    }
}

// For example, node "/usr/local/bin/node" and npm "/usr/local/bin/./npm" give npm
// "/usr/local/bin/npm" and prefix "/usr/local".
std::optional<AutomaticNpmDestination> automaticNpmDestination(const SystemNodeRuntime& runtime) {
    if (runtime.nodePath.empty() || runtime.nodePath.front() != '/' || runtime.npmPath.empty() ||
        runtime.npmPath.front() != '/') {
        return std::nullopt;
    }
    const auto node = standardizedComponents(runtime.nodePath);
    const auto npm = standardizedComponents(runtime.npmPath);
    if (node.size() < 2 || node[node.size() - 2] != "bin") {
        return std::nullopt;
    }
    const std::size_t binDepth = node.size() - 1;
    // Equal length and equal components through bin mean npm sits in node's own bin folder.
    if (npm.size() != node.size() || !std::equal(node.begin(), node.begin() + binDepth, npm.begin())) {
        return std::nullopt;
    }
    return AutomaticNpmDestination{absolutePath(npm, npm.size()), absolutePath(node, binDepth - 1)};
}

bool npmDestinationIsWritable(const AutomaticNpmDestination& destination) {
    if (!isWritableFolder(FileSystem::join(destination.prefix, "bin"))) {
        return false;
    }
    // npm creates lib/node_modules when it is missing, so what decides then is the first folder that exists.
    std::string path = FileSystem::join(FileSystem::join(destination.prefix, "lib"), "node_modules");
    struct stat status {};
    // lstat is used so that a dangling link counts as present, and isWritableFolder then rejects
    // it. Any lstat error other than ENOENT stops the walk at that path.
    while (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        const std::string parent = FileSystem::parentPath(path);
        // Reaching the root without finding any existing entry gives false.
        if (parent.empty() || parent == path) {
            return false;
        }
        path = parent;
    }
    return isWritableFolder(path);
}

}  // namespace kestrune
