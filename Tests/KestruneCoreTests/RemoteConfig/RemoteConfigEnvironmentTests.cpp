/*
 * Checks that the system environment reader looks names up exactly in the map it is given, keeping
 * an empty value apart from an absent one. It also checks that a missing or empty HOME still gives
 * an absolute home path.
 */
#include <gtest/gtest.h>

#include "RemoteConfig/RemoteConfigEnvironment.h"

namespace kestrune {
namespace {

TEST(SystemRemoteConfigEnvironment, ReadsTheGivenEnvironment) {
    const SystemRemoteConfigEnvironment environment(
        {{"HOME", "/home/someone"}, {"KESTRUNE_REMOTE_CONFIG_URL", ""}});
    EXPECT_EQ(environment.variable("KESTRUNE_REMOTE_CONFIG_URL"), "");
    // A name that differs by one trailing letter is absent, so lookup is exact and not by prefix.
    EXPECT_EQ(environment.variable("KESTRUNE_REMOTE_CONFIG_URLS"), std::nullopt);
    EXPECT_EQ(environment.homeDirectory(), "/home/someone");
}

TEST(SystemRemoteConfigEnvironment, WithoutHomeAsksTheAccountDatabase) {
    // An absent HOME and an empty HOME must both take the fallback. Only a non-empty absolute path
    // is required, because the real answer differs per machine.
    for (const Environment& variables : {Environment{}, Environment{{"HOME", ""}}}) {
        const auto home = SystemRemoteConfigEnvironment(variables).homeDirectory();
        ASSERT_FALSE(home.empty());
        EXPECT_EQ(home.front(), '/');
    }
}

}  // namespace
}  // namespace kestrune
