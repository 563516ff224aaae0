/*
 * Checks that the remote-config cache writes a verified envelope, its resources and a manifest
 * into a folder it creates, and reads them back. Each test builds a fresh TempHome, so cache paths
 * are relative to an empty folder and the written text can be compared byte for byte.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "KestruneCoreTests/RemoteConfig/RemoteConfigFixtures.h"
#include "RemoteConfig/VerifiedConfigCache.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

// Builds one fixed verified config. The envelope mixes key order, a non-ASCII escape and the
// number 1.50, so the written form shows the sorting, the character output and the number text.
VerifiedRemoteConfig verifiedWith(std::map<std::string, std::string> resources) {
    VerifiedRemoteConfig verified;
    verified.envelope = testing::parsed(R"({"payload":"cGF5bG9hZA","z":"\u00e9","a":[1.50,2]})");
    verified.resources = std::move(resources);
    // The spaces are kept so the manifest shows that the key id is written as given, not trimmed.
    verified.keyId = " key ";
    verified.configVersion = 7;
    return verified;
}

TEST(VerifiedConfigCache, CreatesTheFolderAndWritesTheEnvelopeSorted) {
    testing::TempHome home;
    const VerifiedConfigCache cache(home.file("a/b/remote"));

    // The second argument lands in the manifest as source_url and the third as site_id. The result
    // maps each resource name to the file it was written to.
    const auto written = cache.write(verifiedWith({{"template.toml", "x = 1\n"}}), "", "acme");

    EXPECT_EQ(written,
              (std::map<std::string, std::string>{{"template.toml", home.file("a/b/remote/template.toml")}}));
    // Keys come out sorted, indented by two spaces and ended by a newline. 1.50 keeps its text,
    // and the escape is written as the character itself.
    EXPECT_EQ(
        home.read("a/b/remote/remote_config.signed.json"),
        "{\n  \"a\": [\n    1.50,\n    2\n  ],\n  \"payload\": \"cGF5bG9hZA\",\n  \"z\": \"\u00e9\"\n}\n");
    // Loading the file back gives the same parsed envelope that was written.
    EXPECT_EQ(cache.loadEnvelopeJSON(), verifiedWith({}).envelope);
    EXPECT_EQ(home.read("a/b/remote/manifest.json"),
              "{\n  \"config_version\": 7,\n  \"key_id\": \" key \",\n  \"resources\": [\n    "
              "\"template.toml\"\n  ],\n"
              "  \"site_id\": \"acme\",\n  \"source_url\": \"\",\n  \"version\": 1\n}\n");
}

// write reports failure through an empty map. Here the cache folder cannot be created because a
// plain file stands where its parent should be.
TEST(VerifiedConfigCache, FailedWriteGivesNoPaths) {
    testing::TempHome home;
    home.write("file-in-the-way", "x");
    EXPECT_TRUE(VerifiedConfigCache(home.file("file-in-the-way/remote"))
                    .write(verifiedWith({{"template.toml", "x"}}), "", "acme")
                    .empty());

    // A folder where a stale resource file would be removed is left alone.
    home.write("cache/site.json/keep", "x");
    // site.json is not among the written resources, so the cache treats it as stale. Because it is
    // a folder, the write gives up and returns no paths.
    EXPECT_TRUE(VerifiedConfigCache(home.file("cache"))
                    .write(verifiedWith({{"template.toml", "x"}}), "", "acme")
                    .empty());
    EXPECT_TRUE(home.exists("cache/site.json/keep"));
}

TEST(VerifiedConfigCache, ReadsTheSourceUrlFromTheManifest) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;
        std::optional<std::string> expected;
    };
    // source_url is preferred, and when it is null the older remote_config_url is used. An empty
    // string still counts as a source. A non-string value, a non-object, broken JSON and a missing
    // file each give nullopt.
    const Case cases[] = {
        {"current key wins", R"({"source_url":"https://a.test","remote_config_url":"https://b.test"})",
         "https://a.test"},
        {"older key", R"({"source_url":null,"remote_config_url":"https://b.test"})", "https://b.test"},
        {"empty text is a source", R"({"source_url":""})", ""},
        {"no string", R"({"source_url":1})", std::nullopt},
        {"not an object", R"(["https://a.test"])", std::nullopt},
        {"not JSON", "{", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempHome home;
        if (c.manifest) {
            home.write("manifest.json", *c.manifest);
        }
        EXPECT_EQ(VerifiedConfigCache(home.path()).manifestSourceUrl(), c.expected);
    }
}

TEST(VerifiedConfigCache, EnvelopeThatIsNotUTF8JSONIsNotLoaded) {
    testing::TempHome home;
    // The same file is overwritten on each pass. An invalid UTF-8 byte inside a string, truncated
    // JSON and an empty file must each load as nullopt.
    for (const char* text : {"{\"a\":\"\xff\"}", "{", ""}) {
        home.write("remote_config.signed.json", text);
        EXPECT_EQ(VerifiedConfigCache(home.path()).loadEnvelopeJSON(), std::nullopt);
    }
}

}  // namespace
}  // namespace kestrune
