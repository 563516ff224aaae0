#include "Support/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrune::FileSystem {

namespace {

[[noreturn]] void fail(int error, const std::string& what, const std::string& path) {
    throw std::system_error(error, std::generic_category(), what + " \"" + path + "\"");
}

// Closes on scope exit unless released; errors from close on the error path are of no interest.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Returns 0 or the errno of the failing write.
int writeAll(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int fsyncRetrying(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

// close() is where some file systems report a deferred write error, so its result counts.
void closeChecked(FileDescriptor& fd, const std::string& path) {
    if (::close(fd.release()) != 0 && errno != EINTR) {
        fail(errno, "cannot close", path);
    }
}

std::string_view withoutTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

// A temporary name must stay within NAME_MAX even for a long final name; cut on a UTF-8 boundary.
std::string temporaryPrefix(std::string_view name) {
    constexpr std::size_t kMaxKept = 100;
    if (name.size() > kMaxKept) {
        std::size_t cut = kMaxKept;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        name = name.substr(0, cut);
    }
    return "." + std::string(name) + ".tmp-";
}

}  // namespace

FileTooLargeError::FileTooLargeError(const std::string& path, std::size_t limit)
    : std::system_error(EFBIG, std::generic_category(), "file too large to read \"" + path + "\""),
      limit_(limit) {}

std::string readFile(const std::string& path) {
    // One below the maximum, so that the byte past the limit can still be counted.
    return readFile(path, std::numeric_limits<std::size_t>::max() - 1);
}

std::string readFile(const std::string& path, std::size_t maxBytes) {
    FileDescriptor fd(openRetrying(path.c_str(), O_RDONLY));
    if (fd.get() < 0) {
        fail(errno, "cannot open", path);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail(errno, "cannot inspect", path);
    }
    if (S_ISDIR(info.st_mode)) {
        fail(EISDIR, "cannot read", path);
    }
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
        throw FileTooLargeError(path, maxBytes);
    }
    std::string contents;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    // Read to the end rather than trusting st_size: the file may grow, and pipes or /proc report 0.
    char buffer[65536];
    for (;;) {
        // One byte past the limit is enough to know that the file is too large.
        const std::size_t wanted = std::min(sizeof buffer, maxBytes - contents.size() + 1);
        const ssize_t count = ::read(fd.get(), buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno, "cannot read", path);
        }
        if (count == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > maxBytes) {
            throw FileTooLargeError(path, maxBytes);
        }
    }
    return contents;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isSymbolicLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string resolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        fail(errno, "cannot resolve", path);
    }
    return resolved;
}

std::optional<mode_t> permissions(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        fail(errno, "cannot inspect", path);
    }
    return info.st_mode & 07777;
}

void createDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        fail(ENOENT, "cannot create folder", path);
    }
    // Walk down from the top so that each missing level is made in turn; an existing level must be a folder.
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        const std::string prefix = path.substr(0, position);
        if (prefix.empty() || prefix.back() == '/') {
            continue;  // the root, or a doubled slash
        }
        if (::mkdir(prefix.c_str(), mode) == 0) {
            continue;
        }
        const int error = errno;
        if (error == EEXIST || error == EACCES || error == EROFS) {
            // An existing folder is fine even where we could not have made it.
            if (isDirectory(prefix)) {
                continue;
            }
            fail(error == EEXIST ? ENOTDIR : error, "cannot create folder", prefix);
        }
        fail(error, "cannot create folder", prefix);
    }
}

void writeAtomically(const std::string& path, std::string_view contents, mode_t mode) {
    const std::string target(withoutTrailingSlashes(path));
    std::string folder = parentPath(target);
    if (folder.empty()) {
        folder = ".";
    }
    std::string temporary = join(folder, temporaryPrefix(lastComponent(target)) + "XXXXXX");
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        fail(errno, "cannot create a temporary file for", path);
    }
    temporary.assign(pattern.data());

    // From here on every failure removes the temporary file; the target is only touched by the rename.
    auto abandon = [&](int error, const char* what) {
        if (fd.get() >= 0) {
            ::close(fd.release());
        }
        ::unlink(temporary.c_str());
        fail(error, what, path);
    };
    // Exact mode whatever the umask, set before any content exists in the file.
    if (::fchmod(fd.get(), mode & 07777) != 0) {
        abandon(errno, "cannot set the mode of");
    }
    if (const int error = writeAll(fd.get(), contents); error != 0) {
        abandon(error, "cannot write");
    }
    if (const int error = fsyncRetrying(fd.get()); error != 0) {
        abandon(error, "cannot flush");
    }
    if (::close(fd.release()) != 0 && errno != EINTR) {
        abandon(errno, "cannot close");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        abandon(errno, "cannot replace");
    }

    // The rename is only durable once the folder entry is; some file systems cannot sync a folder.
    FileDescriptor folderFd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (folderFd.get() >= 0) {
        const int error = fsyncRetrying(folderFd.get());
        if (error != 0 && error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP) {
            fail(error, "cannot flush the folder of", path);
        }
    }
}

void writeFile(const std::string& path, std::string_view contents, mode_t mode) {
    // Create exclusively first so that a new file gets exactly `mode`; an existing file keeps its own.
    int raw = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode & 07777);
    const bool created = raw >= 0;
    if (raw < 0 && errno == EEXIST) {
        raw = openRetrying(path.c_str(), O_WRONLY | O_TRUNC);
    }
    if (raw < 0) {
        fail(errno, "cannot open for writing", path);
    }
    FileDescriptor fd(raw);
    if (created && ::fchmod(fd.get(), mode & 07777) != 0) {
        fail(errno, "cannot set the mode of", path);
    }
    if (const int error = writeAll(fd.get(), contents); error != 0) {
        fail(error, "cannot write", path);
    }
    closeChecked(fd, path);
}

bool createExclusively(const std::string& path, std::string_view contents, mode_t mode) {
    // O_EXCL also refuses a dangling symbolic link, so nothing is ever written through one.
    FileDescriptor fd(openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode & 07777));
    if (fd.get() < 0) {
        if (errno == EEXIST) {
            return false;
        }
        fail(errno, "cannot create", path);
    }
    int error = ::fchmod(fd.get(), mode & 07777) == 0 ? 0 : errno;
    if (error == 0) {
        error = writeAll(fd.get(), contents);
    }
    if (error == 0) {
        error = fsyncRetrying(fd.get());
    }
    if (error == 0 && ::close(fd.release()) != 0 && errno != EINTR) {
        error = errno;
    }
    if (error != 0) {
        // A half-written file would block the next attempt and pass for a good one.
        ::unlink(path.c_str());
        fail(error, "cannot write", path);
    }
    return true;
}

bool removeFile(const std::string& path) noexcept {
    return ::unlink(path.c_str()) == 0;
}

std::string parentPath(std::string_view path) {
    path = withoutTrailingSlashes(path);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {};
    }
    std::string_view parent = path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    return parent.empty() ? "/" : std::string(parent);
}

std::string lastComponent(std::string_view path) {
    path = withoutTrailingSlashes(path);
    if (path == "/") {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join(std::string_view base, std::string_view component) {
    while (!component.empty() && component.front() == '/') {
        component.remove_prefix(1);
    }
    if (base.empty()) {
        return std::string(component);
    }
    if (component.empty()) {
        return std::string(base);
    }
    std::string result(base);
    if (result.back() != '/') {
        result += '/';
    }
    result += component;
    return result;
}

}  // namespace kestrune::FileSystem
