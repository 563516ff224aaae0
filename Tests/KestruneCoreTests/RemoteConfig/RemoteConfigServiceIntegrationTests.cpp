/*
 * Drives RemoteConfigService end to end on a temporary home folder, a scripted downloader and the
 * fixture signer. The tests cover how configured URLs are found, where the cache folder lives, how
 * refresh tries URLs in order and falls back to the verified cache, how resolveFromCache rebuilds
 * the folder from the signed envelope alone, and how a result is remembered per context until
 * reset. Cache-reading tests must call seedCache first, because it fills the folder through a real
 * refresh. The last test runs refresh and resolveFromCache on separate threads to show that a
 * download in progress does not block cache reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KestruneCoreTests/RemoteConfig/RemoteConfigFixtures.h"
#include "RemoteConfig/RemoteConfigConstants.h"
#include "RemoteConfig/RemoteConfigService.h"
#include "Support/BackgroundTasks.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::envelopeText;
using testing::PayloadOptions;
using testing::ScriptedDownloader;
using testing::TempHome;
using Variables = std::map<std::string, std::string>;

class RemoteConfigServiceTest : public ::testing::Test {
protected:
    // The default cache folder sits under home, in a folder named after the site id. Tests that
    // set KESTRUNE_REMOTE_CONFIG_CACHE_DIR move it.
    std::string cacheDir() const { return home.file(".kestrune/acme/remote"); }
    std::string cached(std::string_view name) const { return FileSystem::join(cacheDir(), name); }

    // The packaged site file on disk with `extra` members.
    RemoteConfigContext context(const JSONValue::Object& extra = {},
                                std::string_view file = "app/site.json") const {
        const JSONValue site = testing::packagedSite(extra);
        // Both the file's path and the parsed object are passed. The broken-file test shows that
        // URLs come from the file on disk, not from the object.
        return {home.write(file, PythonJSON::dumpsSortedIndent2(site)), site, std::string(testing::kSiteId)};
    }
    RemoteConfigContext configured() const {
        // One configured URL is enough for resolveFromCache to consult the cache; without any, it
        // returns empty.
        return context({{"remote_config_urls", testing::parsed(R"(["https://cfg.acme.test/a.json"])")}});
    }

    // Fills the cache folder through a refresh from one scripted URL.
    void seedCache(const PayloadOptions& options = {}) const {
        auto service = testing::makeService(
            std::make_shared<ScriptedDownloader>(
                std::map<std::string, std::string>{{"https://cfg.acme.test/a.json", envelopeText(options)}}),
            {}, home.path());
        // An ASSERT in a helper only returns from the helper. The caller carries on, but the test
        // is still marked failed.
        ASSERT_FALSE(service.refresh(configured()).resourcePaths.empty());
    }

    std::vector<std::string> filesInCache() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(cacheDir())) {
            names.push_back(entry.path().filename().string());
        }
        // directory_iterator order is unspecified, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempHome home;
};

// The configured URLs are what a refresh asks for, in order.
TEST_F(RemoteConfigServiceTest, FindsConfiguredUrls) {
    struct Case {
        const char* name;
        Variables variables;
        JSONValue::Object site;
        std::vector<std::string> expected;
    };
    const auto json = testing::parsed;
    // Each row traces one rule. A JSON list keeps only strings. Otherwise the text splits on
    // commas, with whitespace trimmed and empty pieces dropped. A list that fails to parse falls
    // back to the single variable. Only http or https URLs with a host survive; they are kept as
    // written and deduplicated by exact text, so a case change or a trailing slash counts as a new
    // URL. Variables that yield URLs hide the packaged file, whose list or single string comes
    // before its single-key fallback.
    const Case cases[] = {
        {"JSON list skips non-strings",
         {{"KESTRUNE_REMOTE_CONFIG_URLS", R"( ["https://a.test/c", 7, "http://b.test/c"] )"}},
         {},
         {"https://a.test/c", "http://b.test/c"}},
        {"comma list is trimmed",
         {{"KESTRUNE_REMOTE_CONFIG_URLS", " https://a.test/c ,\n\thttps://b.test/c,, "}},
         {},
         {"https://a.test/c", "https://b.test/c"}},
        {"bad JSON list gives way to the single variable",
         {{"KESTRUNE_REMOTE_CONFIG_URLS", "[https://a.test/c"},
          {"KESTRUNE_REMOTE_CONFIG_URL", " https://b.test/c "}},
         {},
         {"https://b.test/c"}},
        {"texts kept as written, unusable ones dropped, first occurrence wins",
         {{"KESTRUNE_REMOTE_CONFIG_URLS",
           "HTTPS://A.test/c, ftp://a.test/c, https:///c, https:c, a.test/c, https://a.test/c, "
           "https://a.test/c/, "
           "HTTPS://A.test/c"}},
         {},
         {"HTTPS://A.test/c", "https://a.test/c", "https://a.test/c/"}},
        {"environment wins over the packaged file",
         {{"KESTRUNE_REMOTE_CONFIG_URL", "https://env.test/c"}},
         {{"remote_config_urls", json(R"(["https://file.test/c"])")}},
         {"https://env.test/c"}},
        {"blank variables fall back to the packaged file",
         {{"KESTRUNE_REMOTE_CONFIG_URLS", " \n"}, {"KESTRUNE_REMOTE_CONFIG_URL", ""}},
         {{"remote_config_urls", json(R"(["https://file.test/c", "https://file.test/d"])")}},
         {"https://file.test/c", "https://file.test/d"}},
        {"a single string counts as a list",
         {},
         {{"remote_config_urls", json(R"("https://file.test/c")")}},
         {"https://file.test/c"}},
        {"an empty list falls back to the single key",
         {},
         {{"remote_config_urls", json("[]")}, {"remote_config_url", json(R"(" https://legacy.test/c ")")}},
         {"https://legacy.test/c"}},
        {"unusable list entries fall back to the single key",
         {},
         {{"remote_config_urls", json(R"(["ftp://x.test/c"])")},
          {"remote_config_url", json(R"("https://legacy.test/c")")}},
         {"https://legacy.test/c"}},
        {"nothing configured", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto downloader = std::make_shared<ScriptedDownloader>();
        // A fresh service per row, so a result remembered by one row cannot leak into the next.
        auto service = testing::makeService(downloader, c.variables, home.path());
        // The downloader has no bodies, so every fetch throws and the result is empty. The fetch
        // log alone shows which URLs were chosen and in what order.
        EXPECT_EQ(service.refresh(context(c.site)), RemoteConfigResolution::empty());
        EXPECT_EQ(downloader->fetched(), c.expected);
    }
}

TEST_F(RemoteConfigServiceTest, PackagedFileThatIsNotASiteObjectConfiguresNothing) {
    // Empty text, unparsable text, a JSON array and an object lacking the required keys all fail.
    // The valid site object passed beside them does not rescue them.
    for (const char* text : {"", "not json", R"(["https://a.test/c"])", "{}"}) {
        SCOPED_TRACE(text);
        const auto downloader = std::make_shared<ScriptedDownloader>();
        auto service = testing::makeService(downloader, {}, home.path());
        const RemoteConfigContext broken{home.write("broken/site.json", text), testing::packagedSite(),
                                         "acme"};
        EXPECT_EQ(service.refresh(broken), RemoteConfigResolution::empty());
        // Nothing is fetched, so URL discovery stops before any download.
        EXPECT_TRUE(downloader->fetched().empty());
    }
    auto service = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
    // A missing file behaves like a broken one.
    EXPECT_EQ(service.refresh({home.file("missing/site.json"), testing::packagedSite(), "acme"}),
              RemoteConfigResolution::empty());
}

TEST_F(RemoteConfigServiceTest, CacheFolderFollowsTheVariable) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::string expected;
    };
    // Only a leading tilde expands against the environment's home. Other values are used verbatim,
    // trailing space included, and a value of only whitespace counts as unset.
    const Case cases[] = {
        {"tilde alone is the home folder", "~", home.path()},
        {"tilde slash is under the home folder", "~/cfg", home.file("cfg")},
        {"any other value is used as it is", home.file("elsewhere") + " ", home.file("elsewhere") + " "},
        {"blank falls back to the default", " \n ", home.file(".kestrune/acme/remote")},
        {"unset is the default", std::nullopt, home.file(".kestrune/acme/remote")},
    };
    const auto options = PayloadOptions{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variables variables = {{"KESTRUNE_REMOTE_CONFIG_URL", "https://cfg.acme.test/a.json"}};
        if (c.value) {
            variables["KESTRUNE_REMOTE_CONFIG_CACHE_DIR"] = *c.value;
        }
        auto service = testing::makeService(
            std::make_shared<ScriptedDownloader>(
                std::map<std::string, std::string>{{"https://cfg.acme.test/a.json", envelopeText(options)}}),
            variables, home.path());
        const auto resolution = service.refresh(context());
        // Both the reported path and the manifest written there show the folder that was actually
        // used.
        EXPECT_EQ(resolution.resourcePath("template.toml"), FileSystem::join(c.expected, "template.toml"));
        EXPECT_TRUE(FileSystem::exists(FileSystem::join(c.expected, "manifest.json")));
    }
}

// Every start-up re-verifies the cached envelope and rewrites the folder from it.
TEST_F(RemoteConfigServiceTest, ResolveFromCacheRestoresTheFolderFromTheVerifiedEnvelope) {
    // The remote site has only an unknown key, and the expected files below include no site.json,
    // so the stale one written next is removed rather than rewritten.
    seedCache({.site = testing::parsed(R"({"unknown":"only"})")});
    home.write(".kestrune/acme/remote/template.toml", "edited by hand\n");
    home.write(".kestrune/acme/remote/site.json", "{\"stale\": true}\n");
    // Of this old manifest, only source_url carries over into the rewritten one; every other field
    // comes from the envelope.
    home.write(".kestrune/acme/remote/manifest.json", R"({"remote_config_url":"https://legacy.test/c"})");

    auto service = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
    const auto resolution = service.resolveFromCache(configured());

    EXPECT_EQ(resolution.resourcePaths, (std::map<std::string, std::string>{
                                            {"diagnostics.json", cached("diagnostics.json")},
                                            {"installer.json", cached("installer.json")},
                                            {"template.toml", cached("template.toml")},
                                        }));
    EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), "model = \"remote\"\n");
    // The sorted listing holds the envelope, the manifest and the resources, and nothing else.
    EXPECT_EQ(filesInCache(), (std::vector<std::string>{"diagnostics.json", "installer.json", "manifest.json",
                                                        "remote_config.signed.json", "template.toml"}));
    // Keys are sorted, with a two-space indent and a trailing newline, and the resources are
    // listed in sorted order.
    EXPECT_EQ(home.read(".kestrune/acme/remote/manifest.json"),
              "{\n"
              "  \"config_version\": 1,\n"
              "  \"key_id\": \"test-key\",\n"
              "  \"resources\": [\n"
              "    \"diagnostics.json\",\n"
              "    \"installer.json\",\n"
              "    \"template.toml\"\n"
              "  ],\n"
              "  \"site_id\": \"acme\",\n"
              "  \"source_url\": \"https://legacy.test/c\",\n"
              "  \"version\": 1\n"
              "}\n");

    // Without a manifest the source is unknown.
    FileSystem::removeFile(cached("manifest.json"));
    auto next = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
    // Without a manifest the resolution is unchanged; only the source is lost, written as an empty
    // string.
    EXPECT_EQ(next.resolveFromCache(configured()), resolution);
    const auto manifest = PythonJSON::parse(home.read(".kestrune/acme/remote/manifest.json"));
    EXPECT_EQ(*manifest["source_url"], JSONValue::string(""));
}

TEST_F(RemoteConfigServiceTest, ResolveFromCacheTrustsNothingUnverified) {
    struct Case {
        const char* name;
        std::function<void(const TempHome&)> damage;
        const char* siteId;
    };
    // Each row leaves an envelope that fails for this context: a payload swapped in under the old
    // signature, broken JSON, no file at all, or a context whose site id differs from the signed
    // one.
    const Case cases[] = {
        {"payload altered after signing",
         [](const TempHome& home) {
             auto envelope = PythonJSON::parse(home.read(".kestrune/acme/remote/remote_config.signed.json"));
             const auto other = testing::signedEnvelope(testing::payload({.configVersion = 9}));
             auto members = *envelope.objectValue();
             members["payload"] = *other["payload"];
             home.write(".kestrune/acme/remote/remote_config.signed.json",
                        PythonJSON::dumpsSortedIndent2(JSONValue::object(members)));
         },
         "acme"},
        {"envelope not JSON",
         [](const TempHome& home) { home.write(".kestrune/acme/remote/remote_config.signed.json", "{"); },
         "acme"},
        {"envelope missing",
         [](const TempHome& home) {
             FileSystem::removeFile(home.file(".kestrune/acme/remote/remote_config.signed.json"));
         },
         "acme"},
        {"signed for another site", [](const TempHome&) {}, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeding in every row restores a good envelope before the next damage is applied.
        seedCache();
        c.damage(home);
        home.write(".kestrune/acme/remote/template.toml", "edited by hand\n");

        auto service = testing::makeService(std::make_shared<ScriptedDownloader>(),
                                            {{"KESTRUNE_REMOTE_CONFIG_CACHE_DIR", cacheDir()}}, home.path());
        auto context = configured();
        context.siteId = c.siteId;
        EXPECT_EQ(service.resolveFromCache(context), RemoteConfigResolution::empty());
        // A rejected cache is left untouched, so the hand edit survives.
        EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), "edited by hand\n");
    }
}

TEST_F(RemoteConfigServiceTest, WithoutConfiguredUrlsTheCacheIsNotConsulted) {
    seedCache();
    home.write(".kestrune/acme/remote/template.toml", "edited by hand\n");
    auto service = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
    // context() configures no URLs, so the seeded cache is ignored and its files are not
    // rewritten.
    EXPECT_EQ(service.resolveFromCache(context()), RemoteConfigResolution::empty());
    EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), "edited by hand\n");
}

TEST_F(RemoteConfigServiceTest, MemoLastsUntilResetOrAnotherStateKey) {
    seedCache();
    auto service = testing::makeService(std::make_shared<ScriptedDownloader>(), {}, home.path());
    const auto first = service.resolveFromCache(configured());
    ASSERT_TRUE(first.resourcePath("template.toml"));

    // With the folder deleted, the same context still answers from the remembered result and not
    // from disk.
    std::filesystem::remove_all(cacheDir());
    EXPECT_EQ(service.resolveFromCache(configured()), first);
    // A name outside the resource files neither resolves nor moves the memo to the other context.
    const auto otherPath =
        context({{"remote_config_url", JSONValue::string("https://a.test/c")}}, "other/site.json");
    // manifest.json is not a resource name, so it gives nullopt and leaves the remembered context
    // as configured().
    EXPECT_EQ(service.resolveResourcePath("manifest.json", otherPath), std::nullopt);
    EXPECT_EQ(service.resolveResourcePath("template.toml", configured()),
              first.resourcePath("template.toml"));
    // A context with a different packaged file misses the remembered result and finds no folder on
    // disk.
    EXPECT_EQ(service.resolveFromCache(otherPath), RemoteConfigResolution::empty());

    seedCache();
    // The empty result is now remembered for otherPath, so the reseeded folder is not seen.
    EXPECT_EQ(service.resolveFromCache(otherPath), RemoteConfigResolution::empty());
    service.reset();
    // reset drops the remembered result, so the reseeded folder is read and yields the same paths
    // as before.
    EXPECT_EQ(service.resolveFromCache(otherPath), first);
}

TEST_F(RemoteConfigServiceTest, RefreshTakesTheFirstUrlThatVerifies) {
    const std::string good = envelopeText({.configVersion = 2, .templateToml = "model = \"fresh\"\n"});
    // One byte past maxBytes. The padding is only trailing whitespace, so the size check alone can
    // refuse it.
    const std::string tooLarge = good + std::string(RemoteConfigConstants::maxBytes + 1 - good.size(), ' ');
    // In order: a URL with no body, which throws; an oversize body; non-JSON; a valid envelope for
    // another site; the good one; and a higher version after it.
    const auto downloader = std::make_shared<ScriptedDownloader>(std::map<std::string, std::string>{
        {"https://a.test/too-large", tooLarge},
        {"https://a.test/not-json", "<html>"},
        {"https://a.test/wrong-site", envelopeText({.siteId = "other"})},
        {"https://a.test/good", good},
        {"https://a.test/later", envelopeText({.configVersion = 3})},
    });
    auto service =
        testing::makeService(downloader,
                             {{"KESTRUNE_REMOTE_CONFIG_URLS",
                               "https://a.test/missing, https://a.test/too-large, https://a.test/not-json, "
                               "https://a.test/wrong-site, https://a.test/good, https://a.test/later"}},
                             home.path());

    const auto resolution = service.refresh(context());

    // Refresh stops at the first body that verifies. The later URL is never fetched, although its
    // config_version is higher.
    EXPECT_EQ(downloader->fetched(),
              (std::vector<std::string>{"https://a.test/missing", "https://a.test/too-large",
                                        "https://a.test/not-json", "https://a.test/wrong-site",
                                        "https://a.test/good"}));
    EXPECT_EQ(resolution.resourcePath("template.toml"), cached("template.toml"));
    EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), "model = \"fresh\"\n");
    const auto manifest = PythonJSON::parse(home.read(".kestrune/acme/remote/manifest.json"));
    // The manifest records the URL that supplied the envelope, along with its config_version.
    EXPECT_EQ(*manifest["source_url"], JSONValue::string("https://a.test/good"));
    EXPECT_EQ(*manifest["config_version"], JSONValue::integer(2));
}

TEST_F(RemoteConfigServiceTest, BodyAtTheSizeLimitIsAccepted) {
    const std::string good = envelopeText();
    // Exactly maxBytes is accepted, while the test above shows that one byte more is refused, so
    // the limit is inclusive.
    const std::string padded = good + std::string(RemoteConfigConstants::maxBytes - good.size(), ' ');
    auto service = testing::makeService(std::make_shared<ScriptedDownloader>(
                                            std::map<std::string, std::string>{{"https://a.test/c", padded}}),
                                        {{"KESTRUNE_REMOTE_CONFIG_URL", "https://a.test/c"}}, home.path());
    EXPECT_TRUE(service.refresh(context()).resourcePath("template.toml"));
}

TEST_F(RemoteConfigServiceTest, RefreshRefusesAnOlderConfigVersion) {
    seedCache({.configVersion = 4, .templateToml = "model = \"four\"\n"});
    struct Case {
        std::int64_t version;
        const char* expectedTemplate;
    };
    // Version 3 is older than the cached 4, so the cached template stays. Version 4 equals it and
    // replaces the folder, so an equal version is accepted.
    for (const auto& c : {Case{3, "model = \"four\"\n"}, Case{4, "model = \"four again\"\n"}}) {
        SCOPED_TRACE(c.version);
        const auto text =
            envelopeText({.configVersion = c.version, .templateToml = "model = \"four again\"\n"});
        auto service = testing::makeService(
            std::make_shared<ScriptedDownloader>(
                std::map<std::string, std::string>{{"https://cfg.acme.test/a.json", text}}),
            {}, home.path());
        // Even when the older download is refused, refresh still resolves, from the existing
        // cache.
        EXPECT_TRUE(service.refresh(configured()).resourcePath("template.toml"));
        EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), c.expectedTemplate);
    }
}

TEST_F(RemoteConfigServiceTest, RefreshFallsBackToTheVerifiedCache) {
    seedCache();
    home.write(".kestrune/acme/remote/template.toml", "edited by hand\n");
    // Both URLs are unscripted and throw, so refresh uses the verified envelope already in the
    // folder and restores the hand-edited template.
    auto service = testing::makeService(
        std::make_shared<ScriptedDownloader>(),
        {{"KESTRUNE_REMOTE_CONFIG_URLS", "https://a.test/1,https://a.test/2"}}, home.path());
    const auto resolution = service.refresh(configured());
    EXPECT_EQ(resolution.resourcePath("template.toml"), cached("template.toml"));
    EXPECT_EQ(home.read(".kestrune/acme/remote/template.toml"), "model = \"remote\"\n");
    const auto manifest = PythonJSON::parse(home.read(".kestrune/acme/remote/manifest.json"));
    // The source stays the URL seedCache fetched from, not either URL tried now.
    EXPECT_EQ(*manifest["source_url"], JSONValue::string("https://cfg.acme.test/a.json"));
}

TEST_F(RemoteConfigServiceTest, RefreshWithNothingUsableLeavesNoFolder) {
    // The first URL throws, the second returns an object that is no signed envelope, and there is
    // no earlier cache to fall back on.
    auto service = testing::makeService(
        std::make_shared<ScriptedDownloader>(std::map<std::string, std::string>{{"https://a.test/2", "{}"}}),
        {{"KESTRUNE_REMOTE_CONFIG_URLS", "https://a.test/1,https://a.test/2"}}, home.path());
    EXPECT_EQ(service.refresh(context()), RemoteConfigResolution::empty());
    // When nothing verifies, nothing is created on disk.
    EXPECT_FALSE(FileSystem::exists(cacheDir()));
}

// Holds every fetch until released.
class GatedDownloader final : public RemoteConfigDownloader {
public:
    // Each fetch signals started_, waits for release and then throws, so refresh can be held
    // mid-download for as long as the test needs.
    std::string fetch(const std::string&) const override {
        started_.set_value();
        release_.wait();
        throw std::runtime_error("HTTP Error 404");
    }
    std::future<void> started() { return started_.get_future(); }
    void release() { releaser_.set_value(); }

private:
    // Mutable because fetch is const in the interface yet must fulfil this promise.
    mutable std::promise<void> started_;
    std::promise<void> releaser_;
    // A shared_future lets a waiting fetch observe the single release.
    std::shared_future<void> release_ = releaser_.get_future().share();
};

TEST_F(RemoteConfigServiceTest, CacheResolvesWhileARefreshDownloads) {
    seedCache();
    const auto downloader = std::make_shared<GatedDownloader>();
    auto started = downloader->started();
    auto service = testing::makeService(downloader, {}, home.path());
    std::promise<RemoteConfigResolution> refreshed;
    // Refresh runs in the background and blocks inside the gated download.
    BackgroundTasks::spawn([&] { refreshed.set_value(service.refresh(configured())); });
    // Waits until the download is really under way before probing the cache.
    ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::promise<RemoteConfigResolution> resolved;
    auto resolution = resolved.get_future();
    // resolveFromCache on a second thread must finish while refresh is still blocked. The bounded
    // waits stop a deadlock from hanging the suite.
    BackgroundTasks::spawn([&] { resolved.set_value(service.resolveFromCache(configured())); });
    // The outcome is sampled before release, so a read that was blocked by refresh counts as a
    // failure.
    const bool finished = resolution.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Release happens before joining in every case, so the background refresh can end even when
    // the check failed.
    downloader->release();
    BackgroundTasks::joinAll();

    ASSERT_TRUE(finished);
    EXPECT_TRUE(resolution.get().resourcePath("template.toml"));
    // The held download throws, so refresh falls back to the cache and returns what
    // resolveFromCache gives.
    EXPECT_EQ(refreshed.get_future().get(), service.resolveFromCache(configured()));
}

}  // namespace
}  // namespace kestrune
