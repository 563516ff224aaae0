/*
 * Checks that AppManagedPaths joins a support directory and an app name with exactly one slash,
 * whatever slashes either side brings, and derives the cache and logs folders from that root;
 * equality follows the joined root, so a trailing slash makes no difference.
 */
#include "Installers/AppManagedPaths.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(AppManagedPaths, ComposesOneSlashAtEachJoint) {
    struct Case {
        const char* supportDirectory;
        const char* appName;
        const char* supportRoot;
    };
    // An empty app name leaves just the directory without its trailing slash, and a directory of
    // "/" still yields a single leading slash.
    const Case cases[] = {
        {"/Users/a/Library/Application Support", "Kestrune", "/Users/a/Library/Application Support/Kestrune"},
        {"/Users/a/Library/Application Support/", "Kestrune",
         "/Users/a/Library/Application Support/Kestrune"},
        {"/data//", "Kestrune/", "/data/Kestrune"},
        {"/data", "/Kestrune", "/data/Kestrune"},
        {"/", "Kestrune", "/Kestrune"},
        {"/data/", "", "/data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.supportDirectory) + " + " + c.appName);
        const AppManagedPaths paths(c.supportDirectory, c.appName);
        EXPECT_EQ(paths.supportRoot, c.supportRoot);
        EXPECT_EQ(paths.cacheDir(), paths.supportRoot + "/cache");
        EXPECT_EQ(paths.logsDir(), paths.supportRoot + "/logs");
    }
    EXPECT_EQ(AppManagedPaths("/a/", "b"), AppManagedPaths("/a", "b"));
}

}  // namespace
}  // namespace kestrune
