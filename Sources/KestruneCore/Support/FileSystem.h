#pragma once
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// POSIX file helpers. Failures throw std::system_error whose what() names the path.
namespace kestrune::FileSystem {

// A file larger than the limit of a bounded read (code EFBIG).
class FileTooLargeError : public std::system_error {
public:
    FileTooLargeError(const std::string& path, std::size_t limit);
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
};

std::string readFile(const std::string& path);
// Reads at most `maxBytes` + 1 bytes: a longer file throws FileTooLargeError without being read whole.
std::string readFile(const std::string& path, std::size_t maxBytes);
bool exists(const std::string& path);       // follows symbolic links
bool isDirectory(const std::string& path);  // follows symbolic links
bool isRegularFile(const std::string& path);
bool isSymbolicLink(const std::string& path);  // the path itself, not followed
// The absolute path with every symbolic link and "." / ".." resolved; throws the system error (ENOENT for a
// dangling link, ELOOP for a loop).
std::string resolvedPath(const std::string& path);
std::optional<mode_t> permissions(const std::string& path);  // the 07777 bits; std::nullopt when absent

// Creates the folder and its missing parents (mode 0755 unless given); an existing folder is fine, a file
// in the way is an error.
void createDirectories(const std::string& path, mode_t mode = 0755);

// Temporary file in the same folder created with the final mode, write, fsync, rename, fsync of the folder.
// The target's folder must exist. On failure the old file is untouched and the temporary file is removed.
void writeAtomically(const std::string& path, std::string_view contents, mode_t mode = 0644);

// Plain write (truncate or create). Used where atomicity is not wanted. A new file gets exactly `mode`
// whatever the umask; an existing file keeps its own.
void writeFile(const std::string& path, std::string_view contents, mode_t mode = 0644);
// Creates the file with exactly `mode` only when nothing is at the path (a dangling link counts as
// something); false when something already is. A failed write removes the file it created.
bool createExclusively(const std::string& path, std::string_view contents, mode_t mode = 0644);

bool removeFile(const std::string& path) noexcept;  // false when nothing was removed

std::string parentPath(std::string_view path);     // "/a/b/c" -> "/a/b"; "c" -> ""; "/c" -> "/"
std::string lastComponent(std::string_view path);  // "/a/b/c" -> "c"
std::string join(std::string_view base, std::string_view component);

}  // namespace kestrune::FileSystem
