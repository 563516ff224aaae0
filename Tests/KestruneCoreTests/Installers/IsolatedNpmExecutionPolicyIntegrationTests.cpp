/*
 * Runs the isolated npm policy and the writability check against real folders under a temporary
 * home. prepareCacheDirectory must create nested folders, accept one that already exists, and
 * throw when a file occupies the path. npmDestinationIsWritable is checked on prefixes built by
 * makePrefix: first as the current user, then from a forked child that has become the nobody
 * account, so that folder ownership decides the answer. The second part runs only as root in a
 * single-threaded process.
 */
#include "Installers/IsolatedNpmExecutionPolicy.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <system_error>

#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

TEST(IsolatedNpmExecutionPolicy, PrepareCacheDirectoryCreatesTheFolderOrRefusesWhatIsInTheWay) {
    TempHome temp;
    const IsolatedNpmExecutionPolicy policy(Environment{{"HOME", temp.path()}}, {temp.path(), "/tmp"});

    // The space in the name and the two missing levels check that every parent folder is created.
    const std::string nested = temp.file(".kestrune/npm cache/deep");
    policy.prepareCacheDirectory(nested);
    EXPECT_TRUE(FileSystem::isDirectory(nested));
    EXPECT_NO_THROW(policy.prepareCacheDirectory(nested)) << "an existing folder is fine";

    const std::string file = temp.write("cache-file", "keep me");
    EXPECT_ANY_THROW(policy.prepareCacheDirectory(file));
    // The refusal must leave the file in the way unchanged.
    EXPECT_EQ(temp.read("cache-file"), "keep me");

    // A path below a regular file cannot be created at all, and the failure shows up as
    // std::system_error.
    EXPECT_THROW(policy.prepareCacheDirectory(temp.file("cache-file/below")), std::system_error);
}

// A prefix laid out as npm would find it under `temp`: "<name>/bin" and, unless `libContent` is "missing",
// "<name>/lib/node_modules" as a folder ("folder") or a regular file ("file").
AutomaticNpmDestination makePrefix(const TempHome& temp, const std::string& name,
                                   const std::string& libContent) {
    const std::string prefix = temp.file(name);
    FileSystem::createDirectories(prefix + "/bin");
    if (libContent == "folder") {
        FileSystem::createDirectories(prefix + "/lib/node_modules");
    } else if (libContent == "file") {
        temp.write(name + "/lib/node_modules", "not a folder");
    }
    // Only folders are made; bin/npm itself is never written, so bin stays empty.
    return {prefix + "/bin/npm", prefix};
}

TEST(NpmDestinationIsWritable, WantsFoldersItMayWriteWhereNpmPutsPackages) {
    struct Case {
        const char* name;
        const char* libContent;
        bool expected;
    };
    const Case cases[] = {
        {"writable prefix", "folder", true},
        {"a regular file at lib/node_modules", "file", false},
        {"lib/node_modules missing: the prefix decides", "missing", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home per case lets every case reuse the name "prefix".
        TempHome temp;
        EXPECT_EQ(npmDestinationIsWritable(makePrefix(temp, "prefix", c.libContent)), c.expected);
    }
    TempHome temp;
    // rmdir can remove bin because makePrefix leaves it empty.
    const auto noBin = makePrefix(temp, "no-bin", "folder");
    ::rmdir((noBin.prefix + "/bin").c_str());
    EXPECT_FALSE(npmDestinationIsWritable(noBin)) << "npm links its commands into <prefix>/bin";
    const auto dangling = makePrefix(temp, "dangling", "missing");
    FileSystem::createDirectories(dangling.prefix + "/lib");
    // The target does not exist, so lib/node_modules is present only as a dangling link.
    ASSERT_EQ(::symlink("/nonexistent-kestrune-target", (dangling.prefix + "/lib/node_modules").c_str()), 0);
    EXPECT_FALSE(npmDestinationIsWritable(dangling)) << "a dangling link is in the way";
}

constexpr uid_t kNobody = 65534;

// The check's answer for the unprivileged account "nobody" (65534), from a forked child; absent when the
// child could not become that account or ended otherwise. Forking is only safe while this process runs no
// other thread.
std::optional<bool> answerAsNobody(const AutomaticNpmDestination& destination) {
    constexpr int kCannotDropPrivileges = 3;
    pid_t child = ::fork();
    // The child ends through _exit, so it runs none of the exit handlers inherited from the
    // parent. Its exit code carries the answer: 1 for writable, 2 for not.
    if (child == 0) {
        // Groups are dropped before the user id, because once the user id is no longer root the
        // process may not change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(kCannotDropPrivileges);
        }
        ::_exit(npmDestinationIsWritable(destination) ? 1 : 2);
    }
    int status = 0;
    // A failed fork or wait, an end by signal, or code 3 gives no answer rather than a wrong one.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) == kCannotDropPrivileges) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 1;
}

TEST(NpmDestinationIsWritable, RefusesAPrefixOnlyAdministratorsMayWrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as an unprivileged account";
    }
    // Each thread has one entry under /proc/self/task, so a single entry means this is the only
    // thread.
    if (testing::folderEntries("/proc/self/task").size() != 1) {
        GTEST_SKIP() << "cannot tell that no other thread runs in this process; forking would not be safe";
    }
    TempHome temp;
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);  // the child must reach the prefixes
    // A root that may not hand files to other accounts or become one (a user namespace) cannot show the rule.
    const std::string probe = temp.write("owner-probe", "");
    // The probe's true or false is ignored. Only the presence of an answer matters, since it shows
    // the child switched accounts and reached the check.
    if (::chown(probe.c_str(), kNobody, kNobody) != 0 ||
        !answerAsNobody(AutomaticNpmDestination{"/nonexistent/bin/npm", "/nonexistent"})) {
        GTEST_SKIP() << "cannot act as the unprivileged account here";
    }
    struct Case {
        const char* name;
        const char* libContent;
        bool ownedByNobody;
        bool expected;
    };
    const Case cases[] = {
        {"root-owned 0755 prefix", "folder", false, false},
        {"root-owned 0755 prefix without lib/node_modules", "missing", false, false},
        {"the user's own prefix", "folder", true, true},
        {"the user's own prefix without lib/node_modules", "missing", true, true},
    };
    // All cases share one home, so each gets its own numbered folder.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "prefix-" + std::to_string(index++);
        const auto destination = makePrefix(temp, name, c.libContent);
        if (c.ownedByNobody) {
            for (const std::string& path :
                 {destination.prefix, destination.prefix + "/bin", destination.prefix + "/lib",
                  destination.prefix + "/lib/node_modules"}) {
                // Prefixes made with "missing" have no lib folder, so only the levels that exist
                // change owner.
                if (FileSystem::exists(path)) {
                    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << path;
                }
            }
        }
        // A child that could not drop privileges yields no value, which also fails this
        // comparison.
        EXPECT_EQ(answerAsNobody(destination), std::optional(c.expected));
    }
}

}  // namespace
}  // namespace kestrune
