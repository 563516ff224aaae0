/*
 * Runs FileSystem helpers against real files in a temporary folder: atomic and plain writes,
 * bounded reads, link-aware queries, directory creation and path splitting. Failures are expected
 * as std::system_error, with the path named in the message where checked. After a failed atomic
 * write, the old file and its folder must look exactly as before.
 */
#include "Support/FileSystem.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include "Support/ScopedFileSizeLimit.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::folderEntries;
using testing::TempHome;

// Sets the process umask for one test; the modes under test must not depend on it.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back so later tests see the mask
    // they started with.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(FileSystemAtomicWrite, GivesTheExactModeWhateverTheUmask) {
    TempHome home;
    // A 0077 mask would strip the group and other bits from 0644 and 0755 if the mode were left to
    // plain file creation.
    const ScopedUmask umask(0077);
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0755}}) {
        SCOPED_TRACE(mode);
        const std::string path = home.file("fresh-" + std::to_string(mode));
        FileSystem::writeAtomically(path, "new", mode);
        EXPECT_EQ(FileSystem::permissions(path), mode);
        // Replacing an existing file gives the requested mode too, not the old one.
        FileSystem::writeAtomically(path, "newer", mode == 0600 ? 0640 : 0600);
        EXPECT_EQ(FileSystem::permissions(path), mode == 0600 ? mode_t{0640} : mode_t{0600});
        EXPECT_EQ(FileSystem::readFile(path), "newer");
    }
    // There are three files, one per mode, and any extra entry would be a left-over temporary
    // file.
    EXPECT_EQ(folderEntries(home.path()).size(), 3u) << "no temporary file may be left behind";
}

TEST(FileSystemAtomicWrite, FailureLeavesTheOldFileUntouchedAndNoTemporaryFile) {
    TempHome home;
    const std::string oldText = "old contents\n";

    {
        SCOPED_TRACE("the write itself fails");
        const std::string path = home.write("config/target", oldText);
        ::chmod(path.c_str(), 0640);
        {
            // The 8-byte size limit makes the 64-byte write throw. The checks after it require the
            // old text, its 0640 mode and a folder holding only the target.
            const testing::ScopedFileSizeLimit limit(8);
            EXPECT_THROW(FileSystem::writeAtomically(path, std::string(64, 'x'), 0600), std::system_error);
        }
        EXPECT_EQ(FileSystem::readFile(path), oldText);
        EXPECT_EQ(FileSystem::permissions(path), mode_t{0640});
        EXPECT_EQ(folderEntries(home.file("config")), std::vector<std::string>{"target"});
    }
    {
        SCOPED_TRACE("a folder stands where the file must go");
        const std::string inside = home.write("occupied/target/keep", oldText);
        try {
            // The target is a non-empty folder, so the write must throw, name the path in its
            // message and leave the folder's contents in place.
            FileSystem::writeAtomically(home.file("occupied/target"), "replacement", 0600);
            ADD_FAILURE() << "expected a failure";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(home.file("occupied/target")), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(FileSystem::readFile(inside), oldText);
        EXPECT_EQ(folderEntries(home.file("occupied")), std::vector<std::string>{"target"});
    }
    {
        SCOPED_TRACE("a file stands where the folder must be");
        home.write("plain", oldText);
        // The parent is a plain file, so there is nowhere to write. The call must throw and leave
        // that file as it was.
        EXPECT_THROW(FileSystem::writeAtomically(home.file("plain/target"), "x", 0600), std::system_error);
        EXPECT_EQ(home.read("plain"), oldText);
    }
}

TEST(FileSystemRead, ReadsEveryByteAndNamesThePathOnFailure) {
    TempHome home;
    // Each byte is the low eight bits of i * 7, and 7 shares no factor with 256, so NUL and every
    // other byte value appear many times.
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    EXPECT_EQ(FileSystem::readFile(home.write("big.bin", bytes)), bytes);
    EXPECT_EQ(FileSystem::readFile(home.write("empty", "")), "");

    // A missing file and a folder both fail to read, each with the path in the message.
    for (const std::string& path : {home.file("missing"), home.path()}) {
        SCOPED_TRACE(path);
        try {
            FileSystem::readFile(path);
            ADD_FAILURE() << "expected a failure";
        } catch (const std::system_error& error) {
            EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
        }
    }
}

TEST(FileSystemRead, ABoundedReadStopsOneBytePastTheLimit) {
    TempHome home;
    const std::string path = home.write("ten", "0123456789");
    // A file exactly at the limit is read whole, so the limit is inclusive.
    EXPECT_EQ(FileSystem::readFile(path, 10), "0123456789");
    // /proc reports a size of 0, so only the read itself can tell.
    for (const std::string& large : {path, std::string("/proc/self/status")}) {
        SCOPED_TRACE(large);
        if (!FileSystem::exists(large)) {
            continue;  // no /proc here
        }
        try {
            // With a limit of 9, a tenth byte shows the file is too large. The error carries
            // file_too_large and the limit it was given.
            FileSystem::readFile(large, 9);
            ADD_FAILURE() << "a file over the limit was read";
        } catch (const FileSystem::FileTooLargeError& error) {
            EXPECT_EQ(error.code(), std::errc::file_too_large);
            EXPECT_EQ(error.limit(), 9u);
        }
    }
}

TEST(FileSystemQueries, FollowLinksAndReportAbsence) {
    TempHome home;
    const std::string file = home.write("folder/file", "x");
    ASSERT_EQ(::symlink(home.file("folder").c_str(), home.file("folder-link").c_str()), 0);
    ASSERT_EQ(::symlink(home.file("nowhere").c_str(), home.file("dangling").c_str()), 0);

    // isDirectory and isRegularFile follow links, and a dangling link does not exist. permissions
    // gives nullopt both for a missing path and for a path below a plain file.
    EXPECT_TRUE(FileSystem::isDirectory(home.file("folder-link")));
    EXPECT_TRUE(FileSystem::isRegularFile(home.file("folder-link/file")));
    EXPECT_FALSE(FileSystem::isDirectory(file));
    EXPECT_FALSE(FileSystem::exists(home.file("dangling")));
    EXPECT_EQ(FileSystem::permissions(home.file("missing")), std::nullopt);
    EXPECT_EQ(FileSystem::permissions(home.file("folder/file/below")), std::nullopt);

    // isSymbolicLink looks at the link itself, so a dangling link still counts as a link.
    EXPECT_TRUE(FileSystem::isSymbolicLink(home.file("dangling")));
    EXPECT_FALSE(FileSystem::isSymbolicLink(file));
    // resolvedPath follows the link and drops the "." component, giving the real file path.
    EXPECT_EQ(FileSystem::resolvedPath(home.file("folder-link/./file")), file);
    // The relative target "loop" is taken in the link's own folder, so the link points at itself.
    ASSERT_EQ(::symlink("loop", home.file("loop").c_str()), 0);
    for (const auto& [path, code] :
         {std::pair{home.file("dangling"), std::errc::no_such_file_or_directory},
          std::pair{home.file("loop"), std::errc::too_many_symbolic_link_levels}}) {
        try {
            FileSystem::resolvedPath(path);
            ADD_FAILURE() << path << " resolved";
        } catch (const std::system_error& error) {
            // The dangling link fails with no_such_file_or_directory and the self-loop with
            // too_many_symbolic_link_levels.
            EXPECT_EQ(error.code(), code) << path;
        }
    }
}

TEST(FileSystemCreateDirectories, MakesMissingLevelsAndRefusesAFileInTheWay) {
    TempHome home;
    // Doubled and trailing slashes are accepted.
    const std::string deep = home.file("a/b//c/");
    FileSystem::createDirectories(deep);
    FileSystem::createDirectories(deep);  // existing is fine
    EXPECT_TRUE(FileSystem::isDirectory(home.file("a/b/c")));

    home.write("a/file", "x");
    // A plain file in the middle of the path and a plain file at the path itself both throw.
    EXPECT_THROW(FileSystem::createDirectories(home.file("a/file/d")), std::system_error);
    EXPECT_THROW(FileSystem::createDirectories(home.file("a/file")), std::system_error);
}

TEST(FileSystemPlainWrites, NewFilesGetTheModeAndNothingIsOverwrittenExclusively) {
    TempHome home;
    const ScopedUmask umask(0077);

    const std::string plain = home.file("plain");
    FileSystem::writeFile(plain, "one", 0644);
    EXPECT_EQ(FileSystem::permissions(plain), mode_t{0644});
    ::chmod(plain.c_str(), 0600);
    // writeFile changes the contents but keeps the 0600 set by chmod. The mode argument only
    // applies when the file is created.
    FileSystem::writeFile(plain, "two", 0644);
    EXPECT_EQ(FileSystem::readFile(plain), "two");
    EXPECT_EQ(FileSystem::permissions(plain), mode_t{0600}) << "an existing file keeps its mode";

    const std::string backup = home.file("backup");
    // createExclusively returns true only when it made the file. A second call returns false and
    // leaves "first" in place.
    EXPECT_TRUE(FileSystem::createExclusively(backup, "first", 0640));
    EXPECT_EQ(FileSystem::permissions(backup), mode_t{0640});
    EXPECT_FALSE(FileSystem::createExclusively(backup, "second", 0640));
    EXPECT_EQ(FileSystem::readFile(backup), "first");

    // A dangling link counts as something in the way, and nothing is written through it.
    ASSERT_EQ(::symlink(home.file("target").c_str(), home.file("link").c_str()), 0);
    EXPECT_FALSE(FileSystem::createExclusively(home.file("link"), "x", 0600));
    EXPECT_FALSE(home.exists("target"));

    // removeFile returns false when nothing was there to remove.
    EXPECT_TRUE(FileSystem::removeFile(backup));
    EXPECT_FALSE(FileSystem::removeFile(backup));
}

TEST(FileSystemPaths, SplitAndJoin) {
    struct Case {
        std::string path;
        std::string parent;
        std::string last;
    };
    // parentPath and lastComponent ignore a trailing slash and collapse doubled ones. A bare name
    // has an empty parent, and the root is its own parent and last component.
    const Case cases[] = {
        {"/a/b/c", "/a/b", "c"}, {"c", "", "c"},  {"/c", "/", "c"},  {"/a/b/", "/a", "b"},
        {"/a//b", "/a", "b"},    {"/", "/", "/"}, {"a/b", "a", "b"}, {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileSystem::parentPath(c.path), c.parent);
        EXPECT_EQ(FileSystem::lastComponent(c.path), c.last);
    }
    // join puts exactly one slash between the parts, and returns the other part unchanged when one
    // of them is empty.
    EXPECT_EQ(FileSystem::join("/a", "b"), "/a/b");
    EXPECT_EQ(FileSystem::join("/a/", "b"), "/a/b");
    EXPECT_EQ(FileSystem::join("/a", "/b"), "/a/b");
    EXPECT_EQ(FileSystem::join("", "b"), "b");
    EXPECT_EQ(FileSystem::join("/a", ""), "/a");
}

}  // namespace
}  // namespace kestrune
