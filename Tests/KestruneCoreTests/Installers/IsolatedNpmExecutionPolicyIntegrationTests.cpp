#include "Installers/IsolatedNpmExecutionPolicy.h"

#include <gtest/gtest.h>

#include <system_error>

#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

TEST(IsolatedNpmExecutionPolicy, PrepareCacheDirectoryCreatesTheFolderOrRefusesWhatIsInTheWay) {
    TempHome temp;
    const IsolatedNpmExecutionPolicy policy(Environment{{"HOME", temp.path()}}, {temp.path(), "/tmp"});

    const std::string nested = temp.file(".kestrune/npm cache/deep");
    policy.prepareCacheDirectory(nested);
    EXPECT_TRUE(FileSystem::isDirectory(nested));
    EXPECT_NO_THROW(policy.prepareCacheDirectory(nested)) << "an existing folder is fine";

    const std::string file = temp.write("cache-file", "keep me");
    EXPECT_ANY_THROW(policy.prepareCacheDirectory(file));
    EXPECT_EQ(temp.read("cache-file"), "keep me");

    EXPECT_THROW(policy.prepareCacheDirectory(temp.file("cache-file/below")), std::system_error);
}

}  // namespace
}  // namespace kestrune
