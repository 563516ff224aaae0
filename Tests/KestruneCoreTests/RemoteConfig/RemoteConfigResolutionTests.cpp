/*
 * Checks that resourcePath answers only for names that are both mapped and resource files. A
 * mapped manifest.json, an unmapped name and the empty resolution all give nullopt.
 */
#include <gtest/gtest.h>

#include "RemoteConfig/RemoteConfigResolution.h"

namespace kestrune {
namespace {

TEST(RemoteConfigResolution, AnswersOnlyForResourceFileNames) {
    const RemoteConfigResolution resolution{
        {{"site.json", "/c/site.json"}, {"manifest.json", "/c/manifest.json"}}};
    EXPECT_EQ(resolution.resourcePath("site.json"), "/c/site.json");
    EXPECT_EQ(resolution.resourcePath("manifest.json"), std::nullopt);
    EXPECT_EQ(resolution.resourcePath("template.toml"), std::nullopt);
    EXPECT_EQ(RemoteConfigResolution::empty().resourcePath("site.json"), std::nullopt);
}

}  // namespace
}  // namespace kestrune
