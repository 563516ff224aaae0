#include "Support/TempHome.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Support/FileSystem.h"

namespace kestrune {
namespace {

using testing::TempHome;

TEST(TempHome, GuardsRejectEveryPathThatLeavesTheHome) {
    TempHome home;
    EXPECT_EQ(home.file("a/./b/../c"), home.path() + "/a/c");
    EXPECT_EQ(home.file(""), home.path());
    EXPECT_NO_THROW(home.expectInside(home.path() + "/x/../y"));

    const std::string sibling = home.path() + "-sibling/file";  // shares the home's text as a prefix
    for (const std::string& outside : {home.path() + "/../escape", sibling, std::string("relative/path")}) {
        SCOPED_TRACE(outside);
        EXPECT_NONFATAL_FAILURE(EXPECT_THROW(home.expectInside(outside), std::logic_error), "temporary home");
    }
    for (const char* relative : {"../escape", "a/../../escape", "/etc/passwd"}) {
        SCOPED_TRACE(relative);
        EXPECT_NONFATAL_FAILURE(EXPECT_THROW(home.file(relative), std::logic_error), relative);
    }
}

TEST(TempHome, RemovesEverythingInsideButNothingALinkPointsTo) {
    TempHome outside;
    const std::string kept = outside.write("kept/file", "keep me");
    std::string removedPath;
    {
        TempHome home;
        removedPath = home.path();
        EXPECT_EQ(home.environment().at("HOME"), home.path());
        EXPECT_EQ(home.read(home.write(".codex/config.toml", "x").substr(home.path().size() + 1)), "x");
        ASSERT_EQ(::symlink(outside.file("kept").c_str(), home.file("link-out").c_str()), 0);
        home.write("locked/inner/file", "x");
        ::chmod(home.file("locked/inner").c_str(), 0);
        ::chmod(home.file("locked").c_str(), 0500);
    }
    EXPECT_FALSE(FileSystem::exists(removedPath));
    EXPECT_EQ(FileSystem::readFile(kept), "keep me");
}

}  // namespace
}  // namespace kestrune
