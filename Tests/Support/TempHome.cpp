/*
 * Creates a private HOME folder under TMPDIR, or /tmp when TMPDIR is unset or empty, and removes
 * it on destruction. Every path helper builds its path through file(), which joins the relative
 * path, normalises it as text and passes it to expectInside() before any disk access. When a path
 * lands outside the home, escape() records a test failure and throws. The destructor first makes
 * locked folders accessible, then deletes the tree depth-first. folderEntries is a separate helper
 * that lists a folder's names.
 */
#include "Support/TempHome.h"

#include <dirent.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Support/FileSystem.h"

namespace kestrune::testing {

namespace {

// Resolves "." and ".." without touching the disk; a ".." above the root stays at the root.
std::string normalised(std::string_view path) {
    // Splits on '/' and keeps a stack of parts; empty parts (from "//" or a leading slash) and "."
    // are dropped. For example, "/a/./b/../c" leaves {a, c} and gives "/a/c", and "../x" gives
    // "/x". The result is always absolute, even for relative input.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // `<=` lets the text after the last slash become a part. When no slash follows, end becomes
    // size and start becomes size + 1, which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto part : parts) {
        result += '/';
        result += part;
    }
    // When every part cancels out, as in "/..", the result is the root.
    return result.empty() ? "/" : result;
}

// ADD_FAILURE marks the test failed even if a caller catches the exception; the throw stops the
// caller from going on with the bad path.
[[noreturn]] void escape(const std::string& message) {
    ADD_FAILURE() << message;
    throw std::logic_error(message);
}

// std::remove deletes files and empty folders. Removal only succeeds because the depth-first walk
// visits a folder's contents before the folder itself.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::remove(path);
    return 0;  // keep going: remove as much as possible
}

// A test may leave a folder unreadable or read-only; without root that would keep its contents alive.
thread_local bool openedLockedFolder = false;

// Gives the owner full access to any folder missing one of its owner rwx bits. The flag is set
// only for folders nftw could not read, because their contents were not walked and need another
// pass.
int unlockFolder(const char* path, const struct stat* info, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) {
        if ((info->st_mode & S_IRWXU) != S_IRWXU && ::chmod(path, S_IRWXU) == 0 && type == FTW_DNR) {
            openedLockedFolder = true;
        }
    }
    return 0;
}

}  // namespace

// mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable, NUL-terminated
// buffer. If creation fails, it throws with errno.
TempHome::TempHome() {
    const char* temporary = std::getenv("TMPDIR");
    std::string base = (temporary != nullptr && *temporary != '\0') ? temporary : "/tmp";
    std::string pattern = FileSystem::join(base, "kestrune-home-XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot create a temporary home in " + base);
    }
    // The guards compare text, so the home is held in its resolved form (a temporary folder may be a link).
    char resolved[PATH_MAX];
    // If realpath fails, the unresolved name is kept as it is.
    path_ = ::realpath(buffer.data(), resolved) != nullptr ? resolved : buffer.data();
}

TempHome::~TempHome() {
    // FTW_PHYS: a link a test planted inside must never lead the walk outside the home.
    constexpr int kWalkFlags = FTW_PHYS | FTW_MOUNT;
    // Each pass can unlock one more level of nested unreadable folders. The loop stops after 16
    // passes, so locks nested deeper than that stay in place. The 32 is the number of file
    // descriptors nftw may keep open.
    for (int pass = 0; pass < 16; ++pass) {
        openedLockedFolder = false;
        ::nftw(path_.c_str(), unlockFolder, 32, kWalkFlags);
        if (!openedLockedFolder) {
            break;  // each pass opens one more level of unreadable folders
        }
    }
    ::nftw(path_.c_str(), removeEntry, 32, kWalkFlags | FTW_DEPTH);
}

// An empty relative path yields the home itself. "a/../../x" normalises to a path beside the home,
// and expectInside rejects it.
std::string TempHome::file(std::string_view relative) const {
    if (!relative.empty() && relative.front() == '/') {
        escape("TempHome::file wants a relative path, got \"" + std::string(relative) + "\"");
    }
    const std::string path = normalised(path_ + "/" + std::string(relative));
    expectInside(path);
    return path;
}

std::string TempHome::write(std::string_view relative, std::string_view contents) const {
    const std::string path = file(relative);
    // The parent is checked again because the parent of the home itself, for an empty relative
    // path, lies outside it. That case fails here, before any folder is created.
    const std::string parent = FileSystem::parentPath(path);
    expectInside(parent);
    FileSystem::createDirectories(parent);
    FileSystem::writeFile(path, contents);
    return path;
}

std::string TempHome::read(std::string_view relative) const {
    return FileSystem::readFile(file(relative));
}

bool TempHome::exists(std::string_view relative) const {
    // lstat: a dangling link is still something at that path.
    struct stat info {};
    // The stat result is not used; only success counts.
    return ::lstat(file(relative).c_str(), &info) == 0;
}

// The check is only on the text: links inside the home are not followed. Comparing against path_ +
// "/" keeps a sibling such as "/t/hx" from passing as inside the home "/t/h".
void TempHome::expectInside(const std::string& path) const {
    if (path.empty() || path.front() != '/') {
        escape("path \"" + path + "\" is not an absolute path inside the temporary home " + path_);
    }
    const std::string clean = normalised(path);
    if (clean != path_ && clean.rfind(path_ + "/", 0) != 0) {
        escape("path \"" + path + "\" lies outside the temporary home " + path_);
    }
}

// USER comes from the password entry for the effective uid. If the lookup fails, or the 16384-byte
// buffer is too small for it, USER falls back to the USER variable, and otherwise stays empty.
// PATH falls back to a fixed list when unset or empty, and an empty shell becomes "/bin/sh".
std::map<std::string, std::string> TempHome::environment(std::string_view shell) const {
    const char* searchPath = std::getenv("PATH");
    std::string user;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        user = found->pw_name;
    } else if (const char* name = std::getenv("USER"); name != nullptr) {
        user = name;
    }
    return {
        {"HOME", path_},
        {"PATH",
         (searchPath != nullptr && *searchPath != '\0') ? searchPath : "/usr/local/bin:/usr/bin:/bin"},
        {"USER", user},
        {"SHELL", shell.empty() ? std::string("/bin/sh") : std::string(shell)},
    };
}

// A folder that cannot be opened yields an empty list. The names are sorted because readdir
// returns them in no fixed order.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrune::testing
