/*
 * Checks how AppEnvironment turns a RuntimeConfig, an environment and a site folder into what the
 * app runs on: the trimmed API base URL, the engine configuration with its paths under a home, the
 * runtime config read from a site.json with the built-in sample as fallback, a client factory and
 * an engine factory. Most tests build a throwaway home with TempHome, write files into it, and
 * hand AppEnvironment an AppContext through a lambda, so no real user environment is read.
 * Table-driven tests wrap each row in SCOPED_TRACE so a failure names its input.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "App/AppEnvironment.h"
#include "App/SampleSite.h"
#include "Configuration/ConfigTomlInspector.h"
#include "Configuration/RuntimeConfigLoader.h"
#include "Engine/RealInstallerEngine.h"
#include "InstallerRisk/InstallerRiskSettings.h"
#include "KestruneBuildSettings.h"
#include "NewAPI/NewApiError.h"
#include "Support/FakeRelay.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::FakeRelay;
using testing::TempHome;

// Starts from the sample so every field but apiOrigin matches sampleZandrel(); tests that compare
// whole configurations rely on that.
RuntimeConfig withOrigin(std::string origin) {
    RuntimeConfig config = sampleZandrel();
    config.apiOrigin = std::move(origin);
    return config;
}

// The rows show the rule: surrounding whitespace (tabs, newlines and the ideographic space U+3000
// included) and trailing slashes are dropped, then "/v1" is appended; an empty or all-slash origin
// gives the bare "/v1", and an inner path such as "/x" is kept.
TEST(AppEnvironmentTests, CodexBaseURLTrimsBlanksAndTrailingSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {" https://h.test//\n", "https://h.test/v1"},
        {"", "/v1"},
        {"///", "/v1"},
        {"https://h.test/x/", "https://h.test/x/v1"},
        {"\u3000https://h.test\t", "https://h.test/v1"},
    };
    for (const auto& [origin, expected] : cases) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(AppEnvironment::codexBaseURL(withOrigin(origin)), expected);
    }
}

// Only a fixed set of words turns the switch on, compared after trimming and regardless of case: "
// On \n" and "TRUE" pass, while an unset value, empty text, "enabled" and "o n" with a space
// inside stay off.
TEST(AppEnvironmentTests, RiskDebugSwitch) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {" On \n", true}, {"TRUE", true}, {"1", true},      {"yes", true},      {std::nullopt, false},
        {"", false},      {"0", false},   {"false", false}, {"enabled", false}, {"o n", false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(AppEnvironment::riskDebugEnabled(value), expected);
    }
}

// HOME is used as given only when it is an absolute path, spaces allowed; an empty, relative or
// "~" value, or no HOME at all, falls back to another source, and the test only checks that the
// result is absolute.
TEST(AppEnvironmentTests, HomeIsAnAbsoluteHOMEElseThePasswordEntry) {
    EXPECT_EQ(resolveHomeDirectory({{"HOME", "/home/a b"}}), "/home/a b");
    for (const char* unusable : {"", "relative/home", "~"}) {
        SCOPED_TRACE(unusable);
        const std::string home = resolveHomeDirectory({{"HOME", unusable}});
        // ASSERT ends the row before front() could be called on an empty string.
        ASSERT_FALSE(home.empty());
        EXPECT_EQ(home.front(), '/');
    }
    EXPECT_EQ(resolveHomeDirectory({}).front(), '/');
}

TEST(AppEnvironmentTests, EngineConfigurationKeepsTheOriginAndPointsIntoTheHome) {
    TempHome temp;
    const std::string site = temp.file("site");
    temp.write("site/template.toml", "model = \"m\"\n");
    const RuntimeConfig config = withOrigin(" https://h.test// ");

    const auto configuration = AppEnvironment::makeEngineConfiguration(config, "/home/u", site);
    EXPECT_EQ(configuration.apiOrigin, " https://h.test// ");
    EXPECT_EQ(configuration.targetBaseURL, "https://h.test/v1");
    // Both paths hang off the home argument, not off any HOME in the environment.
    EXPECT_EQ(configuration.codexConfigPath, "/home/u/.codex/config.toml");
    EXPECT_EQ(configuration.authJSONPath, "/home/u/.codex/auth.json");
    EXPECT_EQ(configuration.templateTOMLPath, site + "/template.toml");
    // These two values come from none of the inputs given here, so they are the same for any
    // config.
    EXPECT_EQ(configuration.nodeVersion, "v24.0.0");
    EXPECT_EQ(configuration.nodeRequiredMajor, 20);

    // Without a template only that field is absent.
    auto withoutTemplate = AppEnvironment::makeEngineConfiguration(config, "/home/u", temp.file("nothing"));
    EXPECT_EQ(withoutTemplate.templateTOMLPath, std::nullopt);
    // Copying the template path across and comparing whole structs proves every other field
    // matches between the two calls.
    withoutTemplate.templateTOMLPath = configuration.templateTOMLPath;
    EXPECT_EQ(withoutTemplate, configuration);
}

// Every site.json that cannot be read as a complete RuntimeConfig makes both makeEnvironment and
// resolveRuntimeConfig return the built-in sample, and the garbage manifest in the home's cache
// folder changes nothing.
TEST(AppEnvironmentTests, UnusableSiteFilesFallBackToTheSample) {
    TempHome temp;
    AppContext context;
    context.environment = temp.environment();
    context.homeDirectory = temp.path();
    // Whatever lies in the cache folder, only a verified cache could replace the packaged file.
    temp.write(".kestrune/remote-config/manifest.json", "garbage");

    // siteJSON unset writes no file; unreadable puts a directory where site.json belongs, so
    // opening it as a file fails.
    struct Case {
        const char* name;
        std::optional<std::string> siteJSON;  // absent: no file
        bool unreadable = false;
    };
    const Case cases[] = {
        {"missing", std::nullopt},
        {"not JSON", "{"},
        {"incomplete", R"({"id": "x"})"},
        {"wrong kind", R"([1, 2])"},
        {"not UTF-8", std::string("{\"id\": \"\xff\"}")},
        {"a folder", std::nullopt, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder (site0, site1, ...) so a file left by one row cannot leak
        // into the next.
        const std::string site = temp.file("site" + std::to_string(index++));
        FileSystem::createDirectories(site);
        if (c.siteJSON) {
            // TempHome::write takes a path relative to the home, so the home prefix and its slash
            // are cut from the absolute site path.
            temp.write(site.substr(temp.path().size() + 1) + "/site.json", *c.siteJSON);
        }
        if (c.unreadable) {
            FileSystem::createDirectories(site + "/site.json");
        }
        context.siteDirectory = site;
        // The lambda returns the context as it is when called, so the siteDirectory set just above
        // is the one read.
        EXPECT_EQ(AppEnvironment::makeEnvironment(site, [&] { return context; }).runtimeConfig,
                  sampleZandrel());
        EXPECT_EQ(AppEnvironment::resolveRuntimeConfig(context), sampleZandrel());
    }
    // With no site folder at all the sample is used as well.
    context.siteDirectory = std::nullopt;
    EXPECT_EQ(AppEnvironment::resolveRuntimeConfig(context), sampleZandrel());
}

// A site.json that parses fully becomes the runtime config, even though
// KESTRUNE_REMOTE_CONFIG_CACHE_DIR points at a cache whose manifest does not parse and whose relay
// entry is an empty object.
TEST(AppEnvironmentTests, AValidSiteFileIsThePackagedConfigurationEvenBesideAGarbageCache) {
    TempHome temp;
    RuntimeConfig packaged = withOrigin(" https://relay.test/ ");
    packaged.id = "relay";
    packaged.headerTitle = "Relay";
    // What a build for this relay packages: sign-up and log-in can seal their envelope without the
    // environment.
    packaged.installerRiskPublicKeyBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    packaged.installerRiskPublicKeyId = "relay-2026.1";
    // Written from toJSON, so a round trip must reproduce packaged exactly, the untrimmed origin
    // included.
    temp.write("site/site.json", PythonJSON::dumpsSortedIndent2(packaged.toJSON()));
    temp.write("cache/manifest.json", "{not json");
    temp.write("cache/relay/site.json", "{}");

    AppContext context;
    context.environment = temp.environment();
    context.environment["KESTRUNE_REMOTE_CONFIG_CACHE_DIR"] = temp.file("cache");
    context.homeDirectory = temp.path();
    context.siteDirectory = temp.file("site");

    const auto environment = AppEnvironment::makeEnvironment(context.siteDirectory, [&] { return context; });
    EXPECT_EQ(environment.runtimeConfig, packaged);
    EXPECT_EQ(AppEnvironment::resolveRuntimeConfig(context), packaged);
    // embeddedSiteResource reports the file it read together with the config, and the origin comes
    // back untrimmed.
    const auto embedded = AppEnvironment::embeddedSiteResource(context.siteDirectory);
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->path, temp.file("site/site.json"));
    EXPECT_EQ(embedded->config.apiOrigin, " https://relay.test/ ");
    // With both key fields set in the config, the installer-risk settings count as configured even
    // with an empty environment.
    EXPECT_TRUE(InstallerRiskSettings::resolve(environment.runtimeConfig, {}).isConfigured());
}

// Each call builds a distinct client, and the origin passed to the call is ignored: requests go to
// the configuration's origin, here the fake relay.
TEST(AppEnvironmentTests, TheClientFactoryUsesTheConfigurationsOriginAndANewClientPerCall) {
    FakeRelay relay;
    TempHome temp;
    const auto makeClient =
        AppEnvironment::makeClientFactory(withOrigin(relay.origin()), temp.environment(), nullptr);

    const auto first = makeClient("https://other.invalid");
    const auto second = makeClient("https://other.invalid");
    ASSERT_TRUE(first);
    // Distinct pointers show a new client per call rather than one shared client.
    EXPECT_NE(first, second);
    first->status();
    EXPECT_EQ(relay.requests("/api/status").size(), 1u);

    // An empty origin is the client factory's error, passed on unchanged.
    const auto blank = AppEnvironment::makeClientFactory(withOrigin(""), temp.environment(), nullptr);
    // Building the factory succeeds; the empty origin throws NewApiError only once a client is
    // asked for.
    EXPECT_THROW(blank(relay.origin()), NewApiError);
}

// Pins the built-in sample to the build settings and checks that its optional fields stay empty,
// so the sample carries no installer-risk key, installer version or remote config URLs.
TEST(AppEnvironmentTests, TheSampleNamesTheBuildsService) {
    const RuntimeConfig& sample = sampleZandrel();
    EXPECT_EQ(sample.id, "zandrel");
    EXPECT_EQ(sample.displayName, "Zandrel");
    EXPECT_EQ(sample.appName, "Varnelo API-Kestrune");
    EXPECT_EQ(sample.windowTitle, "Varnelo API Kestrune");
    EXPECT_EQ(sample.headerTitle, "Varnelo API Kestrune");
    EXPECT_EQ(sample.subtitle, std::string(BuildSettings::siteHost) + " 客户端初始化向导");
    EXPECT_EQ(sample.apiOrigin, BuildSettings::siteOrigin);
    EXPECT_EQ(sample.bundleIdentifier, BuildSettings::siteBundleIdentifier);
    EXPECT_TRUE(sample.bundleIdentifier.ends_with(".kestrune"));
    EXPECT_TRUE(sample.remoteConfigUrls.empty());
    EXPECT_EQ(sample.installerRiskPublicKeyBase64, std::nullopt);
    EXPECT_EQ(sample.installerRiskPublicKeyId, std::nullopt);
    EXPECT_EQ(sample.installerVersion, std::nullopt);
}

// Compares the site folder generated in the build directory with the sample after clearing the
// installer-risk key pair, then checks that its template names the same service.
TEST(AppEnvironmentTests, TheShippedSiteFolderMatchesTheSampleAndItsTemplatePointsAtTheService) {
    const std::string site = std::string(KESTRUNE_BINARY_DIR) + "/site";
    const auto embedded = AppEnvironment::embeddedSiteResource(site);
    ASSERT_TRUE(embedded) << site;
    // A build for a relay packages its installer-risk key, which the sample never carries.
    RuntimeConfig shipped = embedded->config;
    // Key and key id must come as a pair; one without the other fails here.
    EXPECT_EQ(shipped.installerRiskPublicKeyBase64.has_value(), shipped.installerRiskPublicKeyId.has_value());
    shipped.installerRiskPublicKeyBase64 = std::nullopt;
    shipped.installerRiskPublicKeyId = std::nullopt;
    EXPECT_EQ(shipped, sampleZandrel());

    // The template must pass the inspector with only the ok code and name the sample's id, its
    // base URL and the build's model, so a change to the sample or the template shows up as a
    // mismatch.
    const ConfigState state = ConfigTomlInspector::readConfigState(site + "/template.toml");
    EXPECT_TRUE(state.ok()) << ::testing::PrintToString(state.codes);
    EXPECT_EQ(state.codes, std::vector<std::string>{std::string(ConfigStateCodes::ok)});
    EXPECT_EQ(state.providerId, sampleZandrel().id);
    EXPECT_EQ(state.baseUrl, AppEnvironment::codexBaseURL(sampleZandrel()));
    EXPECT_EQ(state.model, BuildSettings::siteModel);
    const std::string text = FileSystem::readFile(site + "/template.toml");
    // Matched as exact text, trailing newline included, so other spacing or another value fails.
    EXPECT_NE(text.find("requires_openai_auth = true\n"), std::string::npos);
    EXPECT_NE(text.find("wire_api = \"responses\"\n"), std::string::npos);
}

// A site folder beside the program wins; otherwise "../share/kestrune/site" relative to the
// program folder is used; with neither, nullopt.
TEST(AppEnvironmentTests, TheSiteFolderIsFoundBesideTheProgramOrUnderShare) {
    TempHome temp;
    FileSystem::createDirectories(temp.file("a/bin"));
    FileSystem::createDirectories(temp.file("a/share/kestrune/site"));
    // Only share/kestrune/site exists so far, and the path comes back as built, with its ".."
    // kept.
    EXPECT_EQ(SiteResources::locateSiteDirectory(temp.file("a/bin")),
              temp.file("a/bin") + "/../share/kestrune/site");
    // Creating bin/site afterwards makes it take precedence over the share folder.
    FileSystem::createDirectories(temp.file("a/bin/site"));
    EXPECT_EQ(SiteResources::locateSiteDirectory(temp.file("a/bin")), temp.file("a/bin/site"));
    EXPECT_EQ(SiteResources::locateSiteDirectory(temp.file("b")), std::nullopt);
    // The test binaries sit beside the generated site folder, like the program.
    EXPECT_EQ(SiteResources::locateSiteDirectory(), std::string(KESTRUNE_BINARY_DIR) + "/site");
}

// With no site folder makeEnvironment falls back to the sample, and the dynamic_cast confirms its
// engineFactory builds a RealInstallerEngine.
TEST(AppEnvironmentTests, TheLiveEngineFactoryBuildsARealEngine) {
    TempHome temp;
    AppContext context;
    context.environment = temp.environment();
    context.homeDirectory = temp.path();
    const auto environment = AppEnvironment::makeEnvironment(std::nullopt, [&] { return context; });
    EXPECT_EQ(environment.runtimeConfig, sampleZandrel());
    const auto engine = environment.engineFactory(environment.runtimeConfig);
    EXPECT_NE(dynamic_cast<RealInstallerEngine*>(engine.get()), nullptr);
}

}  // namespace
}  // namespace kestrune
