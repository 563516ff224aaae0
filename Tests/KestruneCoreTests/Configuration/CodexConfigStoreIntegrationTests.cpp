#include "Configuration/CodexConfigStore.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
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

using testing::TempHome;
using namespace std::chrono_literals;

// 2024-03-05 06:07:08.900 UTC; the sandbox runs every test with TZ=UTC.
const auto kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 6h + 7min + 8s + 900ms;
constexpr const char* kStamp = ".20240305-060708";

std::string authBytes(const std::string& jsonKey) {
    return "{\n  \"OPENAI_API_KEY\": " + jsonKey + "\n}\n";
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const std::string& path) {
    return FileSystem::permissions(path).value_or(07777);
}

std::string plant(const TempHome& home, const char* relative, const std::string& bytes, mode_t mode) {
    const std::string path = home.write(relative, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
}

class CodexConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone == nullptr || std::string(zone) != "UTC") {
            GTEST_SKIP() << "backup names are checked in UTC; run through ctest";
        }
    }

    CodexConfigStore store{std::make_shared<FixedWallClock>(kNow)};
};

TEST_F(CodexConfigStoreTest, ReconcilesAuthJson) {
    const std::string fresh = authBytes("\"sk-new\"");
    struct Case {
        const char* name;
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
        const std::string backup = path + kStamp + ".back";

        const ReconcileAuthResult result = store.reconcileAuth(c.key, path);

        EXPECT_EQ(result, (ReconcileAuthResult{ok, c.changed, std::string(c.strategy), path,
                                               c.backedUp ? std::optional(backup) : std::nullopt, c.error}));
        EXPECT_EQ(home.read(".codex/auth.json"), c.finalBytes);
        EXPECT_EQ(modeOf(path), c.finalMode);
        std::vector<std::string> files = {"auth.json"};
        if (c.backedUp) {
            files.push_back("auth.json" + std::string(kStamp) + ".back");
            EXPECT_EQ(FileSystem::readFile(backup), *c.existing);
            EXPECT_EQ(modeOf(backup), c.finalMode);
        }
        EXPECT_EQ(folderEntries(home.file(".codex")), files);
    }
}

TEST_F(CodexConfigStoreTest, ReconcilesConfigToml) {
    const std::string target = "https://relay.example/v1";
    const std::string templateText =
        "model_provider = \"site\"\n[model_providers.site]\nbase_url = \"https://template.example/v1\"\n";
    const std::string relay = "model_provider = \"relay\"\n[model_providers.relay]\n";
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
        {"already the target, given with blanks and a slash", relay + "base_url = \"" + target + "//\"\n",
         0644, templateText, ReconcileStrategies::alreadyTarget, false, false,
         relay + "base_url = \"" + target + "//\"\n", 0644, std::nullopt, "  https://relay.example/v1/ \n"},
        {"invalid TOML: the template replaces it, mode kept", "model = \n", 0640, templateText,
         ReconcileStrategies::templateReplacedInvalid, true, true, templateText, 0640},
        {"no model_provider: the template replaces it", "model = \"m\"\n", 0644, templateText,
         ReconcileStrategies::templateReplacedInvalid, true, true, templateText, 0644},
        {"not UTF-8", relay + "base_url = \"\xFF\"\n", 0644, templateText, ReconcileStrategies::readError,
         false, false, relay + "base_url = \"\xFF\"\n", 0644, "invalidUTF8"},
        {"base_url rewritten in place, the rest untouched, mode kept",
         "# mine\n" + relay +
             "base_url = 'https://old.example'  # relay\nname = \"R\"\n[other]\nbase_url = \"x\"\n",
         0600, templateText, ReconcileStrategies::baseUrlReplaced, true, true,
         "# mine\n" + relay + "base_url = \"" + target +
             "\"  # relay\nname = \"R\"\n[other]\nbase_url = \"x\"\n",
         0600},
        {"CR LF file comes back with LF",
         "model_provider = \"relay\"\r\n[model_providers.relay]\r\nbase_url = \"o\"\r\n", 0644, templateText,
         ReconcileStrategies::baseUrlReplaced, true, true, relay + "base_url = \"" + target + "\"\n", 0644},
        {"duplicates do not stop the rewrite",
         "model_provider = \"relay\"\nmodel = \"a\"\n[[profiles]]\nmodel = "
         "\"b\"\n[model_providers.relay]\nbase_url = "
         "\"o\"\n",
         0644, templateText, ReconcileStrategies::baseUrlReplaced, true, true,
         "model_provider = \"relay\"\nmodel = \"a\"\n[[profiles]]\nmodel = "
         "\"b\"\n[model_providers.relay]\nbase_url = "
         "\"" +
             target + "\"\n",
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string path = home.file(".codex/config.toml");
        if (c.existing) {
            plant(home, ".codex/config.toml", *c.existing, c.existingMode);
        }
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

TEST_F(CodexConfigStoreTest, TemplateMustBeAFile) {
    TempHome home;
    const std::string path = plant(home, ".codex/config.toml", "model = \n", 0644);
    FileSystem::createDirectories(home.file("site/template.toml"));
    for (const auto& templatePath : {home.file("site/template.toml"), home.file("site/absent.toml")}) {
        SCOPED_TRACE(templatePath);
        const auto result = store.reconcileConfig("https://r", path, templatePath);
        EXPECT_EQ(result.strategy, ReconcileStrategies::templateMissing);
        EXPECT_EQ(result.error, "未找到 template.toml。");
        EXPECT_EQ(home.read(".codex/config.toml"), "model = \n");
    }
}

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

TEST_F(CodexConfigStoreTest, BackupFileCopiesBytesAndMode) {
    TempHome home;
    const std::string path = plant(home, "notes/config.toml", "a = 1\r\n", 0640);
    const std::string backup = store.backupFile(path);
    EXPECT_EQ(backup, path + kStamp + ".back");
    EXPECT_EQ(FileSystem::readFile(backup), "a = 1\r\n");
    EXPECT_EQ(modeOf(backup), 0640u);
    EXPECT_EQ(FileSystem::readFile(path), "a = 1\r\n");
    EXPECT_THROW(store.backupFile(home.file("notes/absent.toml")), std::system_error);
}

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
    EXPECT_EQ(folderEntries(home.file(".codex")),
              (std::vector<std::string>{"auth.json", "auth.json.20240305-060708.back", "config.toml",
                                        "config.toml.20240305-060708.back"}));
}

}  // namespace
}  // namespace kestrune
