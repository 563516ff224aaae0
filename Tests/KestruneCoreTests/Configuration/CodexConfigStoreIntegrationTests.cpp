/*
 * Integration tests for CodexConfigStore on real temporary folders. They reconcile an API key into
 * auth.json and a target base URL into config.toml, then check the returned result, the exact
 * bytes, the file modes, the backup names and the full folder listing. The store runs on a
 * FixedWallClock, so backup names carry the fixed kStamp. Tests skip unless TZ is UTC, because
 * kStamp is spelled for that zone. Tests about symbolic links build the store with a home folder
 * and plant files through plantAs. Every case gets its own TempHome, so cases cannot see each
 * other's files.
 */
#include "Configuration/CodexConfigStore.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Domain/WallClock.h"
#include "Support/FileSystem.h"
#include "Support/ScopedFileSizeLimit.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::folderEntries;
using testing::TempHome;
using namespace std::chrono_literals;

// 2024-03-05 06:07:08.900 UTC; the sandbox runs every test with TZ=UTC.
const auto kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 6h + 7min + 8s + 900ms;
// The suffix the store puts between the file's path and ".back" at kNow. Later backups in the same
// second add a counter before ".back".
constexpr const char* kStamp = ".20240305-060708";

// The exact bytes the store writes: one member indented by two spaces, then a final newline.
// jsonKey must already be JSON-encoded, quotes included.
std::string authBytes(const std::string& jsonKey) {
    return "{\n  \"OPENAI_API_KEY\": " + jsonKey + "\n}\n";
}

// Falls back to 07777 when the mode cannot be read. No file here is planted with that mode, so a
// missing file fails any mode check.
mode_t modeOf(const std::string& path) {
    return FileSystem::permissions(path).value_or(07777);
}

// EXPECT rather than ASSERT, so a chmod failure is reported but the case still runs.
std::string plant(const TempHome& home, const char* relative, const std::string& bytes, mode_t mode) {
    const std::string path = home.write(relative, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

// Fixture for tests that use a store with no home folder and that must skip outside UTC.
class CodexConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone == nullptr || std::string(zone) != "UTC") {
            // Skipping in SetUp also skips the test body.
            GTEST_SKIP() << "backup names are checked in UTC; run through ctest";
        }
    }

    CodexConfigStore store{std::make_shared<FixedWallClock>(kNow)};
};

// Each row is one auth.json situation, covering the key's value, the strategy, whether the file
// changed and was backed up, and the final bytes and mode. The rows show the rules. The given key
// is trimmed, but a stored key with blanks counts as different. The mode becomes 0600 unless it is
// already stricter. Non-object JSON and a non-string key are replaced. A file that is not UTF-8,
// or a blank key, leaves everything untouched.
TEST_F(CodexConfigStoreTest, ReconcilesAuthJson) {
    const std::string fresh = authBytes("\"sk-new\"");
    struct Case {
        const char* name;
        // nullopt means no file is planted, and the .codex folder is missing too.
        std::optional<std::string> existing;  // none: no file
        mode_t existingMode;
        std::string key;
        std::string_view strategy;
        bool changed;
        bool backedUp;
        std::string finalBytes;
        mode_t finalMode;
        std::optional<std::string> error = std::nullopt;
    };
    const Case cases[] = {
        {"absent, in a missing folder", std::nullopt, 0, " sk-new\n", ReconcileStrategies::missingWritten,
         true, false, fresh, 0600},
        {"the key is a JSON string", std::nullopt, 0, "sk-\"\xC3\xA9\\", ReconcileStrategies::missingWritten,
         true, false, authBytes("\"sk-\\\"\xC3\xA9\\\\\""), 0600},
        {"same key with other members", "{\"other\": 1, \"OPENAI_API_KEY\": \"sk-new\"}", 0644, "sk-new",
         ReconcileStrategies::sameKeyNoop, false, false, "{\"other\": 1, \"OPENAI_API_KEY\": \"sk-new\"}",
         0644},
        {"same key given with blanks", fresh, 0600, "\t sk-new \n", ReconcileStrategies::sameKeyNoop, false,
         false, fresh, 0600},
        {"stored key with blanks", "{\"OPENAI_API_KEY\": \" sk-new \"}", 0600, "sk-new",
         ReconcileStrategies::differentKeyReplaced, true, true, fresh, 0600},
        {"other key with other members, readable by others", "{\"OPENAI_API_KEY\": \"sk-old\", \"x\": [1]}\n",
         0644, "sk-new", ReconcileStrategies::differentKeyReplaced, true, true, fresh, 0600},
        {"a stricter mode is kept", "{\"OPENAI_API_KEY\": \"sk-old\"}", 0400, "sk-new",
         ReconcileStrategies::differentKeyReplaced, true, true, fresh, 0400},
        {"an array", "[\"sk-new\"]", 0600, "sk-new", ReconcileStrategies::differentKeyReplaced, true, true,
         fresh, 0600},
        {"a number", "42", 0600, "sk-new", ReconcileStrategies::differentKeyReplaced, true, true, fresh,
         0600},
        {"a key that is no string", "{\"OPENAI_API_KEY\": 42}", 0600, "sk-new",
         ReconcileStrategies::differentKeyReplaced, true, true, fresh, 0600},
        {"empty file", "", 0640, "sk-new", ReconcileStrategies::invalidReplaced, true, true, fresh, 0600},
        {"not JSON", "OPENAI_API_KEY=sk-old\r\n", 0600, "sk-new", ReconcileStrategies::invalidReplaced, true,
         true, fresh, 0600},
        {"not UTF-8", "{\"OPENAI_API_KEY\": \"\xFF\"}", 0644, "sk-new", ReconcileStrategies::readError, false,
         false, "{\"OPENAI_API_KEY\": \"\xFF\"}", 0644, "invalidUTF8"},
        {"blank key leaves the file alone", "{}", 0644, " \n\t", ReconcileStrategies::emptyKeyError, false,
         false, "{}", 0644, "API Key 不能为空。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string path = home.file(".codex/auth.json");
        if (c.existing) {
            plant(home, ".codex/auth.json", *c.existing, c.existingMode);
        }
        const bool ok = !c.error.has_value();
        // The only backup name expected, because each case starts from an empty home.
        const std::string backup = path + kStamp + ".back";

        const ReconcileAuthResult result = store.reconcileAuth(c.key, path);

        EXPECT_EQ(result, (ReconcileAuthResult{ok, c.changed, std::string(c.strategy), path,
                                               c.backedUp ? std::optional(backup) : std::nullopt, c.error}));
        EXPECT_EQ(home.read(".codex/auth.json"), c.finalBytes);
        EXPECT_EQ(modeOf(path), c.finalMode);
        // The folder must hold exactly these entries, so a temporary file left by a write would
        // fail the case.
        std::vector<std::string> files = {"auth.json"};
        if (c.backedUp) {
            files.push_back("auth.json" + std::string(kStamp) + ".back");
            EXPECT_EQ(FileSystem::readFile(backup), *c.existing);
            // The backup takes the final mode, so a 0644 file backed up before replacement ends up
            // with a 0600 backup.
            EXPECT_EQ(modeOf(backup), c.finalMode);
        }
        EXPECT_EQ(folderEntries(home.file(".codex")), files);
    }
}

// Each row is one config.toml situation against one target URL. The rows show the rules. No
// template path stops everything, even when the file is already right. A missing file gets the
// template with LF line ends. The given target is trimmed and trailing slashes are ignored when
// compared. Invalid TOML is replaced, keeping its mode. A base_url is rewritten in place, keeping
// its comment and adding requires_openai_auth. Any layout the store cannot pin to one line ends in
// writeError with the file unchanged.
TEST_F(CodexConfigStoreTest, ReconcilesConfigToml) {
    const std::string target = "https://relay.example/v1";
    const std::string templateText =
        "model_provider = \"site\"\n[model_providers.site]\nbase_url = \"https://template.example/v1\"\n";
    const std::string relay = "model_provider = \"relay\"\n[model_providers.relay]\n";
    // noLine and notVerified are the two error texts shared by several rows below.
    const std::string noLine = "无法唯一定位 [model_providers.relay] 内的 base_url，已跳过写入。";
    const std::string notVerified = "改写后的 config.toml 未指向目标 base_url，已跳过写入。";
    struct Case {
        const char* name;
        std::optional<std::string> existing;  // none: no file
        mode_t existingMode;
        std::optional<std::string> templateBytes;  // none: no template path given
        std::string_view strategy;
        bool changed;
        bool backedUp;
        std::optional<std::string> finalBytes;  // none: still no file
        mode_t finalMode;
        std::optional<std::string> error = std::nullopt;
        // The target passed in. Rows change it to show trimming, or to give a value that cannot be
        // written as a TOML basic string.
        std::string targetGiven = "https://relay.example/v1";
    };
    const Case cases[] = {
        {"no template path, even when the file is right", relay + "base_url = \"" + target + "\"\n", 0644,
         std::nullopt, ReconcileStrategies::templateMissing, false, false,
         relay + "base_url = \"" + target + "\"\n", 0644, "未找到 template.toml。"},
        {"absent: the template as it is, LF line ends", std::nullopt, 0, "a = 1\r\nb = 2\rc = 3\n",
         ReconcileStrategies::missingTemplateWritten, true, false, "a = 1\nb = 2\nc = 3\n", 0644},
        {"template not UTF-8", std::nullopt, 0, "a = \"\xFF\"\n", ReconcileStrategies::writeError, false,
         false, std::nullopt, 0, "invalidUTF8"},
        {"already the target, given with blanks and a slash",
         relay + "base_url = \"" + target + "//\"\nrequires_openai_auth = true\n", 0644, templateText,
         ReconcileStrategies::alreadyTarget, false, false,
         relay + "base_url = \"" + target + "//\"\nrequires_openai_auth = true\n", 0644, std::nullopt,
         "  https://relay.example/v1/ \n"},
        {"invalid TOML: the template replaces it, mode kept", "model = \n", 0640, templateText,
         ReconcileStrategies::templateReplacedInvalid, true, true, templateText, 0640},
        {"no model_provider: the template's provider merged in, pointed at the target", "model = \"m\"\n",
         0640, templateText, ReconcileStrategies::templateMerged, true, true,
         "model = \"m\"\nmodel_provider = \"site\"\n\n[model_providers.site]\nbase_url = \"" + target +
             "\"\nrequires_openai_auth = true\n",
         0640},
        {"a model_provider that is no string: switched to the template's provider", "model_provider = 3\n",
         0644, templateText, ReconcileStrategies::templateMerged, true, true,
         "model_provider = \"site\"\n\n[model_providers.site]\nbase_url = \"" + target +
             "\"\nrequires_openai_auth = true\n",
         0644},
        {"not UTF-8", relay + "base_url = \"\xFF\"\n", 0644, templateText, ReconcileStrategies::readError,
         false, false, relay + "base_url = \"\xFF\"\n", 0644, "invalidUTF8"},
        {"base_url rewritten in place, the rest untouched, mode kept",
         "# mine\n" + relay +
             "base_url = 'https://old.example'  # relay\nname = \"R\"\n[other]\nbase_url = \"x\"\n",
         0600, templateText, ReconcileStrategies::baseUrlReplaced, true, true,
         "# mine\n" + relay + "base_url = \"" + target +
             "\"  # relay\nrequires_openai_auth = true\nname = \"R\"\n[other]\nbase_url = \"x\"\n",
         0600},
        {"CR LF file comes back with LF",
         "model_provider = \"relay\"\r\n[model_providers.relay]\r\nbase_url = \"o\"\r\n", 0644, templateText,
         ReconcileStrategies::baseUrlReplaced, true, true,
         relay + "base_url = \"" + target + "\"\nrequires_openai_auth = true\n", 0644},
        {"duplicates do not stop the rewrite",
         "model_provider = \"relay\"\nmodel = \"a\"\n[[profiles]]\nmodel = "
         "\"b\"\n[model_providers.relay]\nbase_url = "
         "\"o\"\n",
         0644, templateText, ReconcileStrategies::baseUrlReplaced, true, true,
         "model_provider = \"relay\"\nmodel = \"a\"\n[[profiles]]\nmodel = "
         "\"b\"\n[model_providers.relay]\nbase_url = \"" +
             target + "\"\nrequires_openai_auth = true\n",
         0644},
        {"inline provider table",
         "model_provider = \"relay\"\nmodel_providers = { relay = { base_url = \"o\" } }\n", 0644,
         templateText, ReconcileStrategies::writeError, false, false,
         "model_provider = \"relay\"\nmodel_providers = { relay = { base_url = \"o\" } }\n", 0644,
         "无法唯一定位 [model_providers.relay]，已跳过写入。"},
        {"quoted base_url key", relay + "\"base_url\" = \"o\"\n", 0644, templateText,
         ReconcileStrategies::writeError, false, false, relay + "\"base_url\" = \"o\"\n", 0644, noLine},
        {"base_url in a multi-line string", relay + "base_url = \"\"\"\nhttps://old\n\"\"\"\n", 0644,
         templateText, ReconcileStrategies::writeError, false, false,
         relay + "base_url = \"\"\"\nhttps://old\n\"\"\"\n", 0644, notVerified},
        {"provider header only inside a string",
         "model_provider = \"relay\"\nmodel_providers = { relay = { base_url = \"o\" } }\nnotes = \"\"\"\n"
         "[model_providers.relay]\nbase_url = \"o\"\n\"\"\"\n",
         0644, templateText, ReconcileStrategies::writeError, false, false,
         "model_provider = \"relay\"\nmodel_providers = { relay = { base_url = \"o\" } }\nnotes = \"\"\"\n"
         "[model_providers.relay]\nbase_url = \"o\"\n\"\"\"\n",
         0644, notVerified},
        {"a target TOML cannot hold", relay + "base_url = \"o\"\n", 0644, templateText,
         ReconcileStrategies::writeError, false, false, relay + "base_url = \"o\"\n", 0644, notVerified,
         "https://relay.example/\x7F"},
        {"an env_key line inside a string would change the string",
         relay + "base_url = \"o\"\nenv_key = \"K\"\nname = \"\"\"\nenv_key = \"quoted\"\n\"\"\"\n", 0644,
         templateText, ReconcileStrategies::writeError, false, false,
         relay + "base_url = \"o\"\nenv_key = \"K\"\nname = \"\"\"\nenv_key = \"quoted\"\n\"\"\"\n", 0644,
         "改写会改动 config.toml 中的其他设置，已跳过写入。"},
        {"a merge that would land inside a string: the template replaces it",
         "notes = \"\"\"\n[not a table]\n\"\"\"\nmodel = \"o3\"\n", 0644, templateText,
         ReconcileStrategies::templateReplacedInvalid, true, true, templateText, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string path = home.file(".codex/config.toml");
        if (c.existing) {
            plant(home, ".codex/config.toml", *c.existing, c.existingMode);
        }
        // Passed only when the row gives template bytes; otherwise the store is called with
        // nullopt.
        std::optional<std::string> templatePath;
        if (c.templateBytes) {
            templatePath = home.write("site/template.toml", *c.templateBytes);
        }
        const bool ok = !c.error.has_value();
        const std::string backup = path + kStamp + ".back";

        const ReconcileConfigResult result = store.reconcileConfig(c.targetGiven, path, templatePath);

        EXPECT_EQ(result,
                  (ReconcileConfigResult{ok, c.changed, std::string(c.strategy), path, templatePath,
                                         c.backedUp ? std::optional(backup) : std::nullopt, c.error}));
        // config.toml is expected only when the row says a file ends up there, and the template is
        // written outside .codex.
        std::vector<std::string> files;
        if (c.finalBytes) {
            files.push_back("config.toml");
            EXPECT_EQ(home.read(".codex/config.toml"), *c.finalBytes);
            EXPECT_EQ(modeOf(path), c.finalMode);
        }
        if (c.backedUp) {
            files.push_back("config.toml" + std::string(kStamp) + ".back");
            EXPECT_EQ(FileSystem::readFile(backup), *c.existing);
            EXPECT_EQ(modeOf(backup), c.finalMode);
        }
        EXPECT_EQ(folderEntries(home.file(".codex")), files);
    }
}

// How a Codex file reaches the store: as itself, or through symbolic links as dotfile managers set them up.
enum class Layout { file, linkChainInsideHome, linkOutsideHome, danglingLink, linkLoop, linkToFolder };

// Plants `bytes` for `relative` (under the store's home "home") in the given layout; returns the path of the
// regular file that holds them, if any.
std::optional<std::string> plantAs(const TempHome& home, const std::string& relative,
                                   const std::string& bytes, Layout layout) {
    // Everything is planted under "home/", the folder the store in the link tests treats as the
    // home.
    const std::string path = home.file("home/" + relative);
    FileSystem::createDirectories(FileSystem::parentPath(path));
    // Relative targets are resolved from the link's own folder. In the chain,
    // home/.codex/config.toml points to home/dotfiles/current, which points to
    // home/dotfiles/codex/config.toml.
    const auto link = [](const std::string& to, const std::string& at) {
        EXPECT_EQ(::symlink(to.c_str(), at.c_str()), 0);
    };
    switch (layout) {
        case Layout::file:
            return home.write("home/" + relative, bytes);
        case Layout::linkChainInsideHome: {
            const std::string real =
                home.write("home/dotfiles/codex/" + FileSystem::lastComponent(path), bytes);
            const std::string middle = home.file("home/dotfiles/current");
            link("codex/" + FileSystem::lastComponent(path), middle);
            link("../dotfiles/current", path);
            return real;
        }
        case Layout::linkOutsideHome: {
            const std::string real = home.write("outside/" + FileSystem::lastComponent(path), bytes);
            // An absolute target outside "home/", so the link's own placement is no hint.
            link(real, path);
            return real;
        }
        case Layout::danglingLink:
            link("../dotfiles/absent", path);
            return std::nullopt;
        case Layout::linkLoop:
            // A link that points to its own name never resolves.
            link(FileSystem::lastComponent(path), path);
            return std::nullopt;
        case Layout::linkToFolder:
            FileSystem::createDirectories(home.file("home/dotfiles/folder"));
            link("../dotfiles/folder", path);
            return std::nullopt;
    }
    // Reached only for a value outside the enumerators.
    return std::nullopt;
}

bool sameBytes(const std::string& path, const std::string& expected) {
    return FileSystem::readFile(path) == expected;  // no gtest print of a 9 MiB text
}

// What Codex needs of a written config.toml, read with a TOML reader of its own: it would load the file (no
// root profile, no table under a reserved id, a wire_api of "responses" if any), the root provider sends the
// key of auth.json to the target, and every setting but that provider's, the root model_provider, a new model
// and the retired profile is as it was.
void expectCodexSendsTheKey(const std::string& before, const std::string& after, const std::string& target) {
    // Parses both texts with toml++ independently of the store, so the check does not reuse the
    // store's own reading.
    toml::table old;
    toml::table now;
    try {
        old = toml::parse(before);
        now = toml::parse(after);
    } catch (const toml::parse_error& error) {
        // FAIL returns from this helper at once, so no check runs on an unparsed table.
        FAIL() << error.description();
    }
    EXPECT_FALSE(now.contains("profile"));
    for (const char* reserved : {"openai", "ollama", "lmstudio"}) {
        EXPECT_FALSE(now["model_providers"][reserved]) << reserved;
    }
    // The root provider id, or an empty string when it is absent or not a string. An empty id then
    // fails the is_table check.
    const std::string providerId = now["model_provider"].value_or(std::string());
    const auto provider = now["model_providers"][providerId];
    ASSERT_TRUE(provider.is_table()) << providerId;
    EXPECT_EQ(provider["base_url"].value<std::string>(), target);
    EXPECT_EQ(provider["requires_openai_auth"].value<bool>(), true);
    EXPECT_FALSE(provider["env_key"]);
    // An absent wire_api counts as "responses", so only an explicit other value fails.
    EXPECT_EQ(provider["wire_api"].value_or(std::string("responses")), "responses");

    // Compares what should be unchanged. The keys allowed to change are erased from copies of both
    // tables: the profile, the root model_provider, a newly added model and the chosen provider.
    toml::table kept = now;
    old.erase("profile");
    old.erase("model_provider");
    kept.erase("model_provider");
    // A model may be added only when the old file had none; an existing model must stay as it was.
    if (!old.contains("model")) {
        kept.erase("model");
    }
    toml::table oldProviders;
    if (const auto* providers = old["model_providers"].as_table()) {
        oldProviders = *providers;
    }
    toml::table keptProviders;
    if (const auto* providers = kept["model_providers"].as_table()) {
        keptProviders = *providers;
    }
    oldProviders.erase(providerId);
    keptProviders.erase(providerId);
    // Providers present only in the new file, such as an appended template table, are dropped.
    // Every old provider except the chosen one must then be identical.
    for (auto entry = keptProviders.begin(); entry != keptProviders.end();) {
        entry = oldProviders.contains(entry->first.str()) ? std::next(entry) : keptProviders.erase(entry);
    }
    EXPECT_EQ(keptProviders, oldProviders);
    old.erase("model_providers");
    kept.erase("model_providers");
    EXPECT_EQ(kept, old);
}

// Reconciles many realistic config.toml files through a store with a home folder and compares
// exact bytes. It checks the written text with expectCodexSendsTheKey. It then runs a second time
// to show nothing changes once the file is in place.
TEST(CodexConfigStoreFiles, MakesCodexSendTheKeyAndKeepsTheRestOfTheFile) {
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || std::string(zone) != "UTC") {
        GTEST_SKIP() << "backup names are checked in UTC; run through ctest";
    }
    const std::string target = "https://relay.example/v1";
    const std::string templateText =
        "model = \"gpt-5\"\n"
        "model_provider = \"site\"\n"
        "\n"
        "[model_providers.site]\n"
        "name = \"Site\"\n"
        "base_url = \"https://relay.example/v1\"\n"
        "wire_api = \"responses\"\n"
        "requires_openai_auth = true\n";
    // Comment text appended after an env_key line that the store turns into a comment.
    const std::string retired =
        "  # 已停用：Codex 改用 auth.json 中的 API Key（requires_openai_auth = true）";
    // A file whose root provider is its own table. authLines is where requires_openai_auth and
    // env_key lines go, after base_url.
    const auto ownProvider = [](const std::string& url, const std::string& authLines) {
        return "# my settings\n"
               "model = \"o3\"\n"
               "model_provider = \"mine\"\n"
               "\n"
               "[model_providers.mine]\n"
               "name = \"Mine\"\n"
               "base_url = \"" +
               url + "\"\n" + authLines +
               "wire_api = \"responses\"\n"
               "\n"
               "[mcp_servers.docs]\n"
               "command = \"npx\"\n";
    };
    const std::string withEnvKey = "env_key = \"SOME_API_KEY\"\n";
    // The expected auth lines when env_key was set. requires_openai_auth is added first, then the
    // old line is kept as a comment ending with the retired note.
    const std::string mended = "requires_openai_auth = true\n# env_key = \"SOME_API_KEY\"" + retired + "\n";
    // A file with no provider, holding approval and sandbox settings, a server table, a profile
    // and a project table. model is placed in the root when it is given.
    const auto settings = [](const std::string& model) {
        return "# Codex settings\n" + model +
               "approval_policy = \"on-request\"\n"
               "sandbox_mode = \"workspace-write\"  # keep\n"
               "\n"
               "# documentation server\n"
               "[mcp_servers.docs]\n"
               "command = \"npx\"\n"
               "args = [\"-y\", \"docs-mcp\"]\n"
               "\n"
               "[profiles.fast]\n"
               "model = \"gpt-5-mini\"\n"
               "\n"
               "[projects.\"/home/ann/work\"]\n"
               "trust_level = \"trusted\"\n";
    };
    // "# keep\n" is 7 characters long, so the added lines start on the line after the sandbox
    // setting. The template's table is then appended after a blank line.
    const auto merged = [&](const std::string& model, const std::string& added) {
        std::string text = settings(model);
        text.insert(text.find("# keep\n") + 7, added);
        return text + "\n" + templateText.substr(templateText.find("[model_providers.site]"));
    };
    // The template's provider table from its header to the end, as the merge appends it.
    const std::string siteBlock = templateText.substr(templateText.find("[model_providers.site]"));
    // Comment text put after a retired root profile line; the profile's name follows it.
    const std::string profileRetired =
        "  # 已停用：新版 Codex 不再读取根级 profile，需要时请运行 codex --profile ";
    // A root profile naming a second provider with its own env_key. Only the root provider may
    // change, and the profile line is turned into a comment.
    const std::string profiles =
        "model_provider = \"mine\"\n"
        "profile = \"work\"\n"
        "\n"
        "[model_providers.mine]\n"
        "base_url = \"https://mine.example/v1\"\n"
        "\n"
        "[model_providers.work]\n"
        "base_url = \"https://work.example/v1\"\n"
        "env_key = \"WORK_KEY\"\n"
        "\n"
        "[profiles.work]\n"
        "model_provider = \"work\"\n";
    const std::string profilesMended =
        "model_provider = \"mine\"\n"
        "# profile = \"work\"" +
        profileRetired +
        "work\n"
        "\n"
        "[model_providers.mine]\n"
        "base_url = \"https://relay.example/v1\"\n"
        "requires_openai_auth = true\n"
        "\n"
        "[model_providers.work]\n"
        "base_url = \"https://work.example/v1\"\n"
        "env_key = \"WORK_KEY\"\n"
        "\n"
        "[profiles.work]\n"
        "model_provider = \"work\"\n";
    // A file whose provider is already at the target with requires_openai_auth. head, wireApi and
    // tail vary the parts around it.
    const auto atTarget = [&](const std::string& head, const std::string& wireApi, const std::string& tail) {
        return head +
               "[model_providers.mine]\n"
               "base_url = \"https://relay.example/v1\"\n"
               "requires_openai_auth = true\n" +
               wireApi + tail;
    };
    // Every kind of setting a user keeps beside the lines the store must change.
    const std::string mixed =
        "# my Codex settings\n"
        "model = \"o3\"\n"
        "model_provider = \"mine\"\n"
        "profile = \"work\"\n"
        "approval_policy = \"never\"\n"
        "\n"
        "[model_providers.mine]\n"
        "name = \"Mine\"\n"
        "base_url = \"https://old.example/v1\"\n"
        "wire_api = \"chat\"  # what it spoke\n"
        "requires_openai_auth = true\n"
        "\n"
        "[mcp_servers.x]\n"
        "command = \"npx\"\n"
        "args = [\"-y\", \"x-mcp\"]\n"
        "\n"
        "[profiles.work]\n"
        "model = \"gpt-5-mini\"\n";
    const std::string mixedMended =
        "# my Codex settings\n"
        "model = \"o3\"\n"
        "model_provider = \"mine\"\n"
        "# profile = \"work\"" +
        profileRetired +
        "work\n"
        "approval_policy = \"never\"\n"
        "\n"
        "[model_providers.mine]\n"
        "name = \"Mine\"\n"
        "base_url = \"https://relay.example/v1\"\n"
        "wire_api = \"responses\"  # what it spoke\n"
        "requires_openai_auth = true\n"
        "\n"
        "[mcp_servers.x]\n"
        "command = \"npx\"\n"
        "args = [\"-y\", \"x-mcp\"]\n"
        "\n"
        "[profiles.work]\n"
        "model = \"gpt-5-mini\"\n";
    // The root model_provider names a reserved id. The store switches it to the template's id,
    // keeps the line's comment, adds the template's model and appends its table.
    const std::string builtIn =
        "# Codex settings\n"
        "model_provider = \"openai\"  # the built-in one\n"
        "approval_policy = \"on-request\"\n"
        "\n"
        "[mcp_servers.docs]\n"
        "command = \"npx\"\n";
    const std::string builtInSwitched =
        "# Codex settings\n"
        "model_provider = \"site\"  # the built-in one\n"
        "model = \"gpt-5\"\n"
        "approval_policy = \"on-request\"\n"
        "\n"
        "[mcp_servers.docs]\n"
        "command = \"npx\"\n"
        "\n" +
        siteBlock;
    // The named table has no base_url. The store switches to the template's provider and leaves
    // this table as it was.
    const std::string noBaseUrl =
        "model = \"o3\"\n"
        "model_provider = \"mine\"\n"
        "\n"
        "[model_providers.mine]\n"
        "name = \"Mine\"\n"
        "env_key = \"MINE_KEY\"\n";
    const std::string noBaseUrlSwitched =
        "model = \"o3\"\n"
        "model_provider = \"site\"\n"
        "\n"
        "[model_providers.mine]\n"
        "name = \"Mine\"\n"
        "env_key = \"MINE_KEY\"\n"
        "\n" +
        siteBlock;
    // A single comment line over 9 MiB, above the store's size limit, so it must be left untouched
    // with readError.
    const std::string huge = "# " + std::string(9 * 1024 * 1024, 'x') + "\n";

    struct Case {
        const char* name;
        std::string existing;
        std::string_view strategy;
        // nullopt means nothing is written, and the file keeps its bytes.
        std::optional<std::string> written;  // none: the file stays as it was
        std::optional<std::string> error = std::nullopt;
        Layout layout = Layout::file;
    };
    // The rows show that reserved provider ids are rejected before any other rule, that a root
    // value also found inside a multi-line string blocks the write, and that links are followed
    // only within the home.
    const Case cases[] = {
        {"own provider with env_key", ownProvider("https://old.example/v1", withEnvKey),
         ReconcileStrategies::baseUrlReplaced, ownProvider(target, mended)},
        {"own provider without auth settings", ownProvider("https://old.example/v1", ""),
         ReconcileStrategies::baseUrlReplaced, ownProvider(target, "requires_openai_auth = true\n")},
        {"own provider with env_key, already at the target", ownProvider(target, withEnvKey),
         ReconcileStrategies::providerAuthMended, ownProvider(target, mended)},
        {"own provider without auth settings, already at the target", ownProvider(target, ""),
         ReconcileStrategies::providerAuthMended, ownProvider(target, "requires_openai_auth = true\n")},
        {"requires_openai_auth false, already at the target",
         ownProvider(target, "  requires_openai_auth = false  # not yet\n"),
         ReconcileStrategies::providerAuthMended,
         ownProvider(target, "  requires_openai_auth = true  # not yet\n")},
        {"no model_provider: settings, MCP servers, profiles and comments kept", settings("model = \"o3\"\n"),
         ReconcileStrategies::templateMerged, merged("model = \"o3\"\n", "model_provider = \"site\"\n")},
        {"no model_provider and no model", settings(""), ReconcileStrategies::templateMerged,
         merged("", "model_provider = \"site\"\nmodel = \"gpt-5\"\n")},
        {"a table of the template's id is rewritten where it stands",
         "model = \"o3\"\n\n[model_providers.site]\nname = \"Old\"\nbase_url = \"https://old.example/v1\"\n"
         "env_key = \"SITE_KEY\"\n",
         ReconcileStrategies::templateMerged,
         "model = \"o3\"\nmodel_provider = \"site\"\n\n[model_providers.site]\nname = \"Old\"\nbase_url = "
         "\"" +
             target + "\"\nrequires_openai_auth = true\n# env_key = \"SITE_KEY\"" + retired + "\n"},
        {"a root profile is retired and the root provider mended, the profile's own provider untouched",
         profiles, ReconcileStrategies::baseUrlReplaced, profilesMended},
        {"a root profile is all there is to mend",
         atTarget("model_provider = \"mine\"\nprofile = \"plain\"\n", "", ""),
         ReconcileStrategies::providerAuthMended,
         atTarget("model_provider = \"mine\"\n# profile = \"plain\"" + profileRetired + "plain\n", "", "")},
        {"wire_api chat at the target",
         atTarget("model_provider = \"mine\"\n", "wire_api = \"chat\"  # old\n", ""),
         ReconcileStrategies::providerAuthMended,
         atTarget("model_provider = \"mine\"\n", "wire_api = \"responses\"  # old\n", "")},
        {"root profile, wire_api chat, approval_policy and an MCP server: only the named lines change", mixed,
         ReconcileStrategies::baseUrlReplaced, mixedMended},
        {"model_provider naming the built-in provider: switched, the site's table appended", builtIn,
         ReconcileStrategies::templateMerged, builtInSwitched},
        {"a line like a header in a root multi-line string does not mislead the merge",
         "model_provider = \"openai\"\ndeveloper_instructions = \"\"\"\n[Rules]\nBe brief.\n\"\"\"\n"
         "approval_policy = \"never\"\n\n[mcp_servers.x]\ncommand = \"x\"\n",
         ReconcileStrategies::templateMerged,
         "model_provider = \"site\"\nmodel = \"gpt-5\"\ndeveloper_instructions = \"\"\"\n[Rules]\nBe brief.\n"
         "\"\"\"\napproval_policy = \"never\"\n\n[mcp_servers.x]\ncommand = \"x\"\n\n" +
             siteBlock},
        {"model_provider naming a table without base_url: that table stays", noBaseUrl,
         ReconcileStrategies::templateMerged, noBaseUrlSwitched},
        {"model_provider naming an entry that is no table",
         "model_provider = 'relay'\n[model_providers]\nrelay = \"https://old.example/v1\"\n",
         ReconcileStrategies::templateMerged,
         "model_provider = \"site\"\nmodel = \"gpt-5\"\n[model_providers]\nrelay = "
         "\"https://old.example/v1\"\n\n" +
             siteBlock},
        {"model_provider naming the site's own table without base_url: fixed where it stands",
         "model_provider = \"site\"\n\n[model_providers.site]\nname = \"Old\"\nwire_api = \"chat\"\n",
         ReconcileStrategies::templateMerged,
         "model_provider = \"site\"\nmodel = \"gpt-5\"\n\n[model_providers.site]\nbase_url = \"" + target +
             "\"\nrequires_openai_auth = true\nname = \"Old\"\nwire_api = \"responses\"\n"},
        {"a reserved provider table, before every other rule",
         atTarget("model_provider = \"mine\"\n", "", "[model_providers.openai]\nname = \"OpenAI\"\n"),
         ReconcileStrategies::writeError, std::nullopt,
         "config.toml 中的 [model_providers.openai] 使用了 Codex 保留的提供方名称，Codex "
         "会拒绝启动；请将该表改名后重试，"
         "已跳过写入。"},
        {"a reserved provider by dotted keys in a file without model_provider",
         "model = \"o3\"\nmodel_providers.ollama.base_url = \"http://localhost:11434/v1\"\n",
         ReconcileStrategies::writeError, std::nullopt,
         "config.toml 中的 [model_providers.ollama] 使用了 Codex 保留的提供方名称，Codex "
         "会拒绝启动；请将该表改名后重试，"
         "已跳过写入。"},
        {"a reserved provider beside a root profile",
         "profile = \"x\"\nmodel_providers = { lmstudio = { base_url = \"http://localhost:1234/v1\" } }\n",
         ReconcileStrategies::writeError, std::nullopt,
         "config.toml 中的 [model_providers.lmstudio] 使用了 Codex 保留的提供方名称，Codex "
         "会拒绝启动；请将该表改名后重"
         "试，已跳过写入。"},
        {"a root profile on more than one line",
         atTarget("model_provider = \"mine\"\nprofile = '''work'''\n", "", ""),
         ReconcileStrategies::writeError, std::nullopt,
         "无法唯一定位 config.toml 根级的 profile，已跳过写入。"},
        {"a root model_provider line also inside a string",
         "model_provider = \"openai\"\nnotes = \"\"\"\nmodel_provider = \"mine\"\n\"\"\"\n",
         ReconcileStrategies::writeError, std::nullopt,
         "无法唯一定位 config.toml 根级的 model_provider，已跳过写入。"},
        {"inline-table provider",
         "model_provider = \"mine\"\nmodel_providers = { mine = { base_url = \"" + target + "\" } }\n",
         ReconcileStrategies::writeError, std::nullopt, "无法唯一定位 [model_providers.mine]，已跳过写入。"},
        {"dotted-key provider", "model_provider = \"mine\"\nmodel_providers.mine.base_url = \"https://o\"\n",
         ReconcileStrategies::writeError, std::nullopt, "无法唯一定位 [model_providers.mine]，已跳过写入。"},
        {"CR LF",
         "model_provider = \"mine\"\r\n\r\n[model_providers.mine]\r\nbase_url = \"o\"\r\nenv_key = \"K\"\r\n",
         ReconcileStrategies::baseUrlReplaced,
         "model_provider = \"mine\"\n\n[model_providers.mine]\nbase_url = \"" + target +
             "\"\nrequires_openai_auth = true\n# env_key = \"K\"" + retired + "\n"},
        {"a chain of links inside the home", ownProvider(target, ""), ReconcileStrategies::providerAuthMended,
         ownProvider(target, "requires_openai_auth = true\n"), std::nullopt, Layout::linkChainInsideHome},
        {"a link to a file outside the home", ownProvider(target, ""), ReconcileStrategies::writeError,
         std::nullopt, "config.toml 是指向用户主目录之外的符号链接，已跳过写入。", Layout::linkOutsideHome},
        {"a dangling link counts as missing", "", ReconcileStrategies::missingTemplateWritten, templateText,
         std::nullopt, Layout::danglingLink},
        {"a link loop", "", ReconcileStrategies::writeError, std::nullopt,
         "config.toml 是无法解析到普通文件的符号链接，已跳过写入。", Layout::linkLoop},
        {"a link to a folder", "", ReconcileStrategies::notFileError, std::nullopt,
         "config.toml 路径已存在，但它不是文件。", Layout::linkToFolder},
        {"a 9 MiB file", huge, ReconcileStrategies::readError, std::nullopt,
         "config.toml 超过 8 MiB，不像是 Codex 的配置文件，已保持原样。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        // The store gets "home/" as its home, which decides which link targets it will follow.
        const CodexConfigStore store(std::make_shared<FixedWallClock>(kNow), home.file("home"));
        const std::string path = home.file("home/.codex/config.toml");
        const std::string templatePath = home.write("site/template.toml", templateText);
        // real is the regular file holding the planted bytes, or nullopt for links that reach no
        // file.
        const std::optional<std::string> real = plantAs(home, ".codex/config.toml", c.existing, c.layout);
        // A backup is made only when something was written over an existing file. A dangling link
        // is written without one.
        const bool backedUp = c.written && real;
        const std::string backup = path + kStamp + ".back";
        // Where the bytes end up: the link's final target, or the path itself.
        const std::string holder = real.value_or(path);
        const std::vector<std::string> files =
            backedUp ? std::vector<std::string>{"config.toml", std::string("config.toml") + kStamp + ".back"}
                     : std::vector<std::string>{"config.toml"};

        const auto first = store.reconcileConfig(target, path, templatePath);

        EXPECT_EQ(first, (ReconcileConfigResult{!c.error, c.written.has_value(), std::string(c.strategy),
                                                path, templatePath,
                                                backedUp ? std::optional(backup) : std::nullopt, c.error}));
        if (c.written) {
            EXPECT_EQ(FileSystem::readFile(holder), *c.written);
            // The content check is skipped when the template was written to a missing file.
            if (c.strategy != ReconcileStrategies::missingTemplateWritten) {
                expectCodexSendsTheKey(c.existing, *c.written, target);
            }
        } else if (real) {
            EXPECT_TRUE(sameBytes(*real, c.existing));
        }
        if (backedUp) {
            EXPECT_TRUE(sameBytes(backup, c.existing));
        }
        EXPECT_EQ(folderEntries(home.file("home/.codex")), files);
        // Links stay links, because the store writes through to the target. A dangling link is
        // replaced by a regular file, so its path is no longer a link.
        EXPECT_EQ(FileSystem::isSymbolicLink(path),
                  c.layout != Layout::file && c.layout != Layout::danglingLink);

        // A second run finds everything in place.
        const auto second = store.reconcileConfig(target, path, templatePath);
        if (first.ok) {
            EXPECT_EQ(second.strategy, ReconcileStrategies::alreadyTarget);
            EXPECT_FALSE(second.changed);
        } else {
            EXPECT_EQ(second, first);
        }
        // The file still holds what the first run left, and the listing shows the second run made
        // no new backup.
        EXPECT_TRUE(!real || sameBytes(holder, c.written.value_or(c.existing)));
        EXPECT_EQ(folderEntries(home.file("home/.codex")), files);
    }
}

// Follows the same link layouts for auth.json. Links inside the home are written through, and the
// other layouts fail or count as missing, as the rows give. It also checks the mode: a written
// file and its backup get 0600, and an untouched file keeps 0644.
TEST(CodexConfigStoreFiles, FollowsAuthJsonLinksOnlyInsideTheHome) {
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || std::string(zone) != "UTC") {
        GTEST_SKIP() << "backup names are checked in UTC; run through ctest";
    }
    const std::string old = authBytes("\"sk-old\"");
    struct Case {
        const char* name;
        Layout layout;
        std::string existing;
        std::string_view strategy;
        std::optional<std::string> error = std::nullopt;
    };
    const Case cases[] = {
        {"a chain of links inside the home", Layout::linkChainInsideHome, old,
         ReconcileStrategies::differentKeyReplaced},
        {"a link to a file outside the home", Layout::linkOutsideHome, old, ReconcileStrategies::writeError,
         "auth.json 是指向用户主目录之外的符号链接，已跳过写入。"},
        {"a link loop", Layout::linkLoop, "", ReconcileStrategies::writeError,
         "auth.json 是无法解析到普通文件的符号链接，已跳过写入。"},
        {"a dangling link counts as missing", Layout::danglingLink, "", ReconcileStrategies::missingWritten},
        {"a 9 MiB file", Layout::file, std::string(9 * 1024 * 1024, ' ') + old,
         ReconcileStrategies::readError, "auth.json 超过 8 MiB，不像是 Codex 的密钥文件，已保持原样。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const CodexConfigStore store(std::make_shared<FixedWallClock>(kNow), home.file("home"));
        const std::string path = home.file("home/.codex/auth.json");
        const std::optional<std::string> real = plantAs(home, ".codex/auth.json", c.existing, c.layout);
        if (real) {
            // A loose mode on the real file, so a write visibly tightens it to 0600 and a refusal
            // visibly leaves it.
            ASSERT_EQ(::chmod(real->c_str(), 0644), 0);
        }
        const bool written = !c.error;
        // A backup is expected only when a key was written over a real file; a dangling link
        // writes without one.
        const bool backedUp = written && real;
        const std::string backup = path + kStamp + ".back";

        const auto result = store.reconcileAuth("sk-new", path);

        EXPECT_EQ(result, (ReconcileAuthResult{written, written, std::string(c.strategy), path,
                                               backedUp ? std::optional(backup) : std::nullopt, c.error}));
        const std::string holder = real.value_or(path);
        if (written) {
            EXPECT_EQ(FileSystem::readFile(holder), authBytes("\"sk-new\""));
            EXPECT_EQ(modeOf(holder), 0600u);
        } else if (real) {
            EXPECT_TRUE(sameBytes(holder, c.existing));
            EXPECT_EQ(modeOf(holder), 0644u);
        }
        if (backedUp) {
            EXPECT_EQ(FileSystem::readFile(backup), c.existing);
            EXPECT_EQ(modeOf(backup), 0600u);
        }
        EXPECT_EQ(FileSystem::isSymbolicLink(path),
                  c.layout != Layout::file && c.layout != Layout::danglingLink);
        std::vector<std::string> files = {"auth.json"};
        if (backedUp) {
            files.push_back(std::string("auth.json") + kStamp + ".back");
        }
        EXPECT_EQ(folderEntries(home.file("home/.codex")), files);
    }
}

// A template path that is a folder, or that does not exist, gives templateMissing. The config is
// left alone even though it is invalid TOML, which a valid template would have replaced.
TEST_F(CodexConfigStoreTest, TemplateMustBeAFile) {
    TempHome home;
    const std::string path = plant(home, ".codex/config.toml", "model = \n", 0644);
    // A folder created where the template file should be.
    FileSystem::createDirectories(home.file("site/template.toml"));
    for (const auto& templatePath : {home.file("site/template.toml"), home.file("site/absent.toml")}) {
        SCOPED_TRACE(templatePath);
        const auto result = store.reconcileConfig("https://r", path, templatePath);
        EXPECT_EQ(result.strategy, ReconcileStrategies::templateMissing);
        EXPECT_EQ(result.error, "未找到 template.toml。");
        EXPECT_EQ(home.read(".codex/config.toml"), "model = \n");
    }
}

// Folders at both paths give not_file_error. For config.toml this is checked before the template,
// and both folders remain.
TEST_F(CodexConfigStoreTest, AFolderInTheWayIsNotAFile) {
    TempHome home;
    const std::string auth = home.file(".codex/auth.json");
    const std::string config = home.file(".codex/config.toml");
    FileSystem::createDirectories(auth);
    FileSystem::createDirectories(config);

    EXPECT_EQ(store.reconcileAuth("sk-new", auth),
              (ReconcileAuthResult{false, false, "not_file_error", auth, std::nullopt,
                                   "auth.json 路径已存在，但它不是文件。"}));
    // Checked before the template: no template path is given here.
    EXPECT_EQ(store.reconcileConfig("https://r", config, std::nullopt),
              (ReconcileConfigResult{false, false, "not_file_error", config, std::nullopt, std::nullopt,
                                     "config.toml 路径已存在，但它不是文件。"}));
    EXPECT_TRUE(FileSystem::isDirectory(auth));
    EXPECT_TRUE(FileSystem::isDirectory(config));
}

// ".back" already exists and ".1.back" is a folder, so the first backup takes the counter 2. A
// second call in the same fixed second takes 3 and backs up the first call's output.
TEST_F(CodexConfigStoreTest, BackupsNeverOverwriteEarlierOnes) {
    TempHome home;
    const std::string path = plant(home, ".codex/auth.json", "old", 0600);
    const std::string stem = path + kStamp;
    plant(home, ".codex/auth.json.20240305-060708.back", "earlier", 0600);
    FileSystem::createDirectories(stem + ".1.back");

    const auto first = store.reconcileAuth("sk-a", path);
    const auto second = store.reconcileAuth("sk-b", path);  // the same second

    EXPECT_EQ(first.backupPath, stem + ".2.back");
    EXPECT_EQ(second.backupPath, stem + ".3.back");
    EXPECT_EQ(FileSystem::readFile(stem + ".back"), "earlier");
    EXPECT_EQ(FileSystem::readFile(stem + ".2.back"), "old");
    EXPECT_EQ(FileSystem::readFile(stem + ".3.back"), authBytes("\"sk-a\""));
    EXPECT_EQ(FileSystem::readFile(path), authBytes("\"sk-b\""));
}

// backupFile copies the bytes unchanged, CR LF included, and the mode, and leaves the source as it
// was. It throws std::system_error when the source does not exist.
TEST_F(CodexConfigStoreTest, BackupFileCopiesBytesAndMode) {
    TempHome home;
    const std::string path = plant(home, "notes/config.toml", "a = 1\r\n", 0640);
    const std::string backup = store.backupFile(path);
    EXPECT_EQ(backup, path + kStamp + ".back");
    EXPECT_EQ(FileSystem::readFile(backup), "a = 1\r\n");
    EXPECT_EQ(modeOf(backup), 0640u);
    EXPECT_EQ(FileSystem::readFile(path), "a = 1\r\n");
    // The missing source is reported with an exception, not with an empty path.
    EXPECT_THROW(store.backupFile(home.file("notes/absent.toml")), std::system_error);
}

// A regular file where the .codex folder should be makes both writes fail. The error text must
// never contain the key, and the blocking file is left as it was.
TEST_F(CodexConfigStoreTest, AParentThatIsAFileFailsTheWrite) {
    TempHome home;
    const std::string blocker = home.write(".codex", "a file where the folder should be");
    const std::string templatePath = home.write("site/template.toml", "a = 1\n");

    const auto auth = store.reconcileAuth("sk-secret-key", home.file(".codex/auth.json"));
    const auto config = store.reconcileConfig("https://r", home.file(".codex/config.toml"), templatePath);

    EXPECT_EQ(auth.strategy, ReconcileStrategies::writeError);
    EXPECT_EQ(config.strategy, ReconcileStrategies::writeError);
    for (const auto& error : {auth.error, config.error}) {
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->empty());
        EXPECT_EQ(error->find("sk-secret-key"), std::string::npos);
    }
    EXPECT_FALSE(auth.ok || auth.changed || config.ok || config.changed);
    EXPECT_EQ(FileSystem::readFile(blocker), "a file where the folder should be");
}

// The old files fit under a 16-byte limit, but the new auth.json is far longer. Backups succeed
// and the replacements fail, leaving the originals in place. The backup files remain on disk, but
// no backupPath is reported.
TEST_F(CodexConfigStoreTest, AFailedReplacementKeepsTheOldFileAndItsBackup) {
    TempHome home;
    const std::string auth = plant(home, ".codex/auth.json", "[]", 0600);
    const std::string config = plant(home, ".codex/config.toml", "x", 0644);
    const std::string templatePath = home.write(
        "site/template.toml", "model_provider = \"site\"\n[model_providers.site]\nbase_url = \"u\"\n");

    ReconcileAuthResult authResult;
    ReconcileConfigResult configResult;
    {
        // The old contents fit, the new ones do not: the backups succeed and the atomic writes fail.
        testing::ScopedFileSizeLimit limit(16);
        // Both calls run while the limit is in force; leaving the scope lifts it before the files
        // are read back.
        authResult = store.reconcileAuth("sk-secret-key", auth);
        configResult = store.reconcileConfig("https://r", config, templatePath);
    }

    EXPECT_EQ(authResult.strategy, ReconcileStrategies::writeError);
    EXPECT_EQ(configResult.strategy, ReconcileStrategies::writeError);
    EXPECT_FALSE(authResult.ok || authResult.changed || authResult.backupPath);
    EXPECT_FALSE(configResult.ok || configResult.changed || configResult.backupPath);
    ASSERT_TRUE(authResult.error.has_value());
    EXPECT_EQ(authResult.error->find("sk-secret-key"), std::string::npos);
    EXPECT_EQ(FileSystem::readFile(auth), "[]");
    EXPECT_EQ(FileSystem::readFile(config), "x");
    EXPECT_EQ(FileSystem::readFile(auth + kStamp + ".back"), "[]");
    EXPECT_EQ(FileSystem::readFile(config + kStamp + ".back"), "x");
    // Exactly the originals and their backups, with no temporary files left by the failed writes.
    EXPECT_EQ(folderEntries(home.file(".codex")),
              (std::vector<std::string>{"auth.json", "auth.json.20240305-060708.back", "config.toml",
                                        "config.toml.20240305-060708.back"}));
}

}  // namespace
}  // namespace kestrune
