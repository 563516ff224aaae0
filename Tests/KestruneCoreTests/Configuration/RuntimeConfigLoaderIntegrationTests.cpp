/*
 * Tests start-up resolution of the runtime config, where a cached remote site is tried before the
 * packaged site text. The fixture writes the packaged site into a temporary home with package().
 * seedCache() runs one refresh of a remote config service, which fills the cache under that home.
 * startUp() then builds a second service and resolves cache-first from the same path and text.
 * package() must come before seedCache(), because seedCache() sends the path and text that
 * package() stored.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Configuration/RuntimeConfigLoader.h"
#include "KestruneCoreTests/RemoteConfig/RemoteConfigFixtures.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::PayloadOptions;
using testing::ScriptedDownloader;

constexpr const char* kUrl = "https://cfg.acme.test/a.json";

class RuntimeConfigLoaderStartUp : public ::testing::Test {
protected:
    // The packaged site file, configured with the remote URL unless `withUrl` is false.
    void package(bool withUrl = true) {
        // The subtitle is a packaged key that the remote site never sets, so tests can check that
        // keys without a remote value keep their packaged value.
        JSONValue::Object extra = {{"subtitle", JSONValue::string("packaged subtitle")}};
        if (withUrl) {
            extra["remote_config_urls"] = JSONValue::array({JSONValue::string(kUrl)});
        }
        // The exact text written to disk is kept, so the refresh and the start-up both see the
        // same packaged site.
        siteText = PythonJSON::dumpsSortedIndent2(testing::packagedSite(extra));
        sitePath = home.write("app/site.json", siteText);
    }

    void seedCache(const PayloadOptions& options) {
        auto service = testing::makeService(
            std::make_shared<ScriptedDownloader>(
                std::map<std::string, std::string>{{kUrl, testing::envelopeText(options)}}),
            {}, home.path());
        // The third argument matches the folder name in the cache paths that the tests read, such
        // as .kestrune/acme/remote/site.json.
        service.refresh({sitePath, PythonJSON::parse(siteText), "acme"});
    }

    RuntimeConfig startUp() {
        // The downloader is given no scripted answers, so what start-up gets beyond the packaged
        // text can come only from the cache that seedCache() wrote.
        auto service = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
        return RuntimeConfigLoader::resolveCacheFirst(sitePath, siteText, "acme", service);
    }

    testing::TempHome home;
    std::string siteText;
    std::string sitePath;
};

// Of the three remote keys, only display_name is applied, because only display_name is in the
// packaged file. The unpackaged keys are left out of both the decoded config and the cached file.
TEST_F(RuntimeConfigLoaderStartUp, CachedSiteChangesOnlyKeysThePackagedOneHas) {
    package();
    seedCache({.site = testing::parsed(
                   R"({"display_name":"Acme Remote","not_packaged":"x","installer_version":"9"})")});

    const auto config = startUp();

    EXPECT_EQ(config.displayName, "Acme Remote");
    EXPECT_EQ(config.subtitle, "packaged subtitle");
    EXPECT_EQ(config.installerVersion, std::nullopt);
    EXPECT_EQ(config.remoteConfigUrls, std::vector<std::string>{kUrl});
    // The cached file is checked as well, which shows that unpackaged keys are dropped before the
    // file is written and not only when it is decoded.
    EXPECT_EQ(PythonJSON::parse(home.read(".kestrune/acme/remote/site.json"))["not_packaged"], nullptr);
}

TEST_F(RuntimeConfigLoaderStartUp, FallsBackToThePackagedText) {
    struct Case {
        const char* name;
        bool configured;
        std::optional<JSONValue> remoteSite;
    };
    // In each case start-up ends on the packaged display name. Only the configured cases also
    // delete the cached site file.
    const Case cases[] = {
        {"no URL configured: the cache is not read", false,
         testing::parsed(R"({"display_name":"Acme Remote"})")},
        {"the envelope's site section changes no packaged key", true, testing::parsed(R"({"other":"x"})")},
        {"the envelope has no site section", true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package();
        seedCache({.site = c.remoteSite});
        // A cached file with a different display name is planted, so the result shows that this
        // file does not win in any case.
        home.write(".kestrune/acme/remote/site.json", R"({"display_name":"stale"})");
        package(c.configured);

        EXPECT_EQ(startUp().displayName, "Acme");
        // With no URL configured, the cache is left alone. With a URL configured, a cached site
        // that changes nothing is removed.
        EXPECT_EQ(home.exists(".kestrune/acme/remote/site.json"), !c.configured);
    }
}

// The merged site is decoded again, so a remote id of the wrong type fails start-up and is not
// silently dropped.
TEST_F(RuntimeConfigLoaderStartUp, CachedSiteMustStillDecode) {
    package();
    seedCache({.site = testing::parsed(R"({"id":5})")});
    try {
        startUp();
        FAIL() << "decoded a site with a numeric id";
    } catch (const RuntimeConfigLoaderError& error) {
        EXPECT_EQ(error.kind(), RuntimeConfigLoaderError::Kind::invalidRuntimeConfig);
    }
}

TEST_F(RuntimeConfigLoaderStartUp, PackagedTextMustBeJSON) {
    package();
    // siteText is replaced only after package() has run, so the file on disk is still valid JSON.
    // The failure can therefore come only from the text passed to the loader.
    siteText = "{\"id\":";
    try {
        startUp();
        FAIL() << "accepted packaged text that is not JSON";
    } catch (const RuntimeConfigLoaderError& error) {
        EXPECT_EQ(error.kind(), RuntimeConfigLoaderError::Kind::invalidSiteJSON);
    }
}

}  // namespace
}  // namespace kestrune
