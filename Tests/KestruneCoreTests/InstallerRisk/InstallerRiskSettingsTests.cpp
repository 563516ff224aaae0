/*
 * Tests how installer risk settings are resolved from the runtime configuration and the
 * environment. Key and key id are each taken from their own variable when its trimmed value is
 * non-blank, otherwise from trimmed configuration, independently of one another. Other tests cover
 * how the settings initializer normalizes its values, and that makeProvider returns a provider
 * only when both key and key id are present.
 */
#include "InstallerRisk/InstallerRiskSettings.h"

#include <gtest/gtest.h>

#include "InstallerRisk/LibsodiumSealedBox.h"
#include "InstallerRisk/UUIDNonceProvider.h"

namespace kestrune {
namespace {

RuntimeConfig siteConfig(std::optional<std::string> key, std::optional<std::string> keyId,
                         std::optional<std::string> version) {
    RuntimeConfig config;
    // The site id has surrounding blanks to show that resolve passes it through untrimmed.
    config.id = " demo ";
    config.apiOrigin = "https://relay.example";
    config.installerRiskPublicKeyBase64 = std::move(key);
    config.installerRiskPublicKeyId = std::move(keyId);
    config.installerVersion = std::move(version);
    return config;
}

TEST(InstallerRiskSettings, EnvironmentBeforeConfigurationForKeyAndKeyIdEachOnItsOwn) {
    const std::string keyVar(InstallerRiskSettings::publicKeyEnvVar);
    const std::string idVar(InstallerRiskSettings::publicKeyIdEnvVar);
    struct Case {
        const char* name;
        RuntimeConfig config;
        Environment environment;
        InstallerRiskSettings expected;
    };
    // A missing or blank configured version defaults to "1.0", and a configured version is
    // trimmed, so " 2.1 " becomes "2.1". Variable names match exactly, so a lowercase spelling of
    // the key variable is ignored.
    const Case cases[] = {
        {"configuration only",
         siteConfig("cfg-key", "cfg-id", "2.0"),
         {},
         {"cfg-key", "cfg-id", "2.0", " demo "}},
        {"environment wins, trimmed",
         siteConfig("cfg-key", "cfg-id", std::nullopt),
         {{keyVar, " \n env-key\t\n"}, {idVar, " env-id "}},
         {"env-key", "env-id", "1.0", " demo "}},
        {"blank environment falls back",
         siteConfig(" cfg-key ", "cfg-id", std::nullopt),
         {{keyVar, "  \n"}, {idVar, ""}},
         {"cfg-key", "cfg-id", "1.0", " demo "}},
        {"key from environment, id from configuration",
         siteConfig(std::nullopt, "cfg-id", std::nullopt),
         {{keyVar, "env-key"}},
         {"env-key", "cfg-id", "1.0", " demo "}},
        {"nothing anywhere",
         siteConfig(std::nullopt, " ", "\t"),
         {{keyVar, " "}},
         {std::nullopt, std::nullopt, "1.0", " demo "}},
        {"version trimmed",
         siteConfig(std::nullopt, std::nullopt, " 2.1 "),
         {},
         {std::nullopt, std::nullopt, "2.1", " demo "}},
        {"other variables ignored",
         siteConfig(std::nullopt, std::nullopt, std::nullopt),
         {{"installer_risk_public_key", "x"}},
         {std::nullopt, std::nullopt, "1.0", " demo "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InstallerRiskSettings::resolve(c.config, c.environment), c.expected);
    }
}

TEST(InstallerRiskSettings, InitializerTrimsOnlyTheKeyAndTheKeyId) {
    // Only the key and key id are trimmed, and a blank key id becomes nullopt, which makes
    // isConfigured false. The version and site id are stored exactly as given.
    const InstallerRiskSettings settings(" key\n", "\t", " 1.0 ", " demo ");
    EXPECT_EQ(settings.publicKeyBase64, "key");
    EXPECT_EQ(settings.publicKeyId, std::nullopt);
    EXPECT_EQ(settings.installerVersion, " 1.0 ");
    EXPECT_EQ(settings.siteId, " demo ");
    EXPECT_FALSE(settings.isConfigured());
    EXPECT_TRUE(InstallerRiskSettings("key", "id", "1.0", "demo").isConfigured());
}

TEST(InstallerRiskSettings, AKeyWithoutAnIdMakesNoProvider) {
    const auto settings =
        InstallerRiskSettings::resolve(siteConfig(std::nullopt, std::nullopt, std::nullopt),
                                       {{std::string(InstallerRiskSettings::publicKeyEnvVar), "k"}});
    const auto make = [](const InstallerRiskSettings& s) {
        return s.makeProvider(nullptr, std::make_shared<LibsodiumSealedBox>(),
                              std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point()),
                              std::make_shared<UUIDNonceProvider>());
    };
    // The environment supplies only a key, so with no id makeProvider returns null. With all four
    // values present, a provider is made even though the collector is null.
    EXPECT_EQ(make(settings), nullptr);
    const auto provider = make(InstallerRiskSettings("k", "id", "3.0", "site"));
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->keyId(), "id");
    EXPECT_EQ(provider->siteId(), "site");
    EXPECT_EQ(provider->installerVersion(), "3.0");
}

}  // namespace
}  // namespace kestrune
