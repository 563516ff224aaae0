/*
 * Runs the real `cmake --install` of the build tree into a temporary prefix, then checks the
 * installed layout. The binary must land in bin, and the site folder must be found from bin as
 * `../share/kestrune/site`. That folder must hold the site JSON, the template and the logo, and
 * its embedded site resource must carry the sample configuration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "App/AppEnvironment.h"
#include "App/SampleSite.h"
#include "App/SiteResources.h"
#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

// Single quotes keep a path that contains spaces as one shell word.
std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// What `cmake --install` lays out is what the installed program finds.
TEST(InstallLayoutTests, TheInstalledProgramFindsItsSiteFolder) {
    testing::TempHome temp;
    const std::string prefix = temp.file("prefix");
    const std::string command = "cmake --install " + quoted(KESTRUNE_BINARY_DIR) + " --prefix " +
                                quoted(prefix) + " > " + quoted(temp.file("install.log")) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << FileSystem::readFile(temp.file("install.log"));

    ASSERT_TRUE(FileSystem::isRegularFile(prefix + "/bin/kestrune"));
    const auto site = SiteResources::locateSiteDirectory(prefix + "/bin");
    ASSERT_EQ(site, prefix + "/bin/../share/kestrune/site");
    for (const char* name :
         {SiteResources::siteJSONName, SiteResources::templateName, SiteResources::logoName}) {
        EXPECT_TRUE(SiteResources::resourcePath(site, name)) << name;
    }
    const auto embedded = AppEnvironment::embeddedSiteResource(site);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->config, sampleZandrel());
}

}  // namespace
}  // namespace kestrune
