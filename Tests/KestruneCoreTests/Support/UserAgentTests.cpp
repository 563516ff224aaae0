#include "Support/UserAgent.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "KestruneBuildSettings.h"

namespace kestrune {
namespace {

TEST(UserAgent, TrimsAndFallsBack) {
    struct Case {
        const char* name;
        std::optional<std::string_view> shortVersion;
        std::optional<std::string_view> displayVersion;
        UserAgent::Texts expected;
    };
    const Case cases[] = {
        {"both missing",
         std::nullopt,
         std::nullopt,
         {"1.0.0", "1.0.0", "Kestrune/1.0.0", "Kestrune/1.0.0 remote-config"}},
        {"blank version",
         " \t\n",
         std::nullopt,
         {"1.0.0", "1.0.0", "Kestrune/1.0.0", "Kestrune/1.0.0 remote-config"}},
        {"trimmed version",
         " 2.3.4 \n",
         std::nullopt,
         {"2.3.4", "2.3.4", "Kestrune/2.3.4", "Kestrune/2.3.4 remote-config"}},
        {"display version of its own",
         "2.3.4",
         "\n2.3.4 (build 7)\r\n",
         {"2.3.4", "2.3.4 (build 7)", "Kestrune/2.3.4", "Kestrune/2.3.4 remote-config"}},
        {"blank display version",
         "2.3.4",
         "  ",
         {"2.3.4", "2.3.4", "Kestrune/2.3.4", "Kestrune/2.3.4 remote-config"}},
        {"display version without version",
         std::nullopt,
         "beta",
         {"1.0.0", "beta", "Kestrune/1.0.0", "Kestrune/1.0.0 remote-config"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UserAgent::textsFor(c.shortVersion, c.displayVersion), c.expected);
    }
}

TEST(UserAgent, ProcessTextsComeFromTheBuild) {
    const auto expected =
        UserAgent::textsFor(BuildSettings::bundleShortVersionString, BuildSettings::buildDisplayVersion);
    EXPECT_EQ(UserAgent::version(), expected.version);
    EXPECT_EQ(UserAgent::displayVersion(), expected.displayVersion);
    EXPECT_EQ(UserAgent::product(), expected.product);
    EXPECT_EQ(UserAgent::remoteConfig(), expected.remoteConfig);
}

}  // namespace
}  // namespace kestrune
