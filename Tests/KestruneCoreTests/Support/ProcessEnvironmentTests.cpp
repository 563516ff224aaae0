#include "Support/ProcessEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "KestruneBuildSettings.h"

namespace kestrune {
namespace {

TEST(ProcessEnvironment, SnapshotHoldsTheSandboxAndNoSteeringVariables) {
    const auto environment = ProcessEnvironment::snapshot();
    ASSERT_TRUE(environment.count("HOME"));
    EXPECT_STREQ(environment.at("HOME").c_str(), std::getenv("HOME"));
    for (const auto& [name, value] : environment) {
        EXPECT_NE(name.rfind("KESTRUNE_", 0), 0u) << name;
        EXPECT_NE(name.rfind("npm_config_", 0), 0u) << name;
    }
}

TEST(BuildSettings, CiBuildPointsEveryOriginAtADeadEnd) {
    // A test that forgets to inject its own origin must fail fast instead of reaching a real service.
    for (const auto origin : {BuildSettings::nvmInstallScriptURL, BuildSettings::nvmNodeMirror,
                              BuildSettings::npmMirrorRegistry, BuildSettings::npmPublicRegistry}) {
        if (origin.rfind("https://127.0.0.1:9", 0) != 0) {
            GTEST_SKIP() << "not the ci build";
        }
    }
    EXPECT_EQ(BuildSettings::nvmInstallScriptSHA256.size(), 64u);
}

}  // namespace
}  // namespace kestrune
