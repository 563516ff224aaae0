/*
 * Runs ConfigTomlInspector::readConfigState against real filesystem entries planted in a temporary
 * home, one table-driven case per kind of entry at .codex/config.toml. Each case's plant callback
 * creates nothing, a directory, a FIFO, a non-UTF-8 file or a sound CRLF file. The loop then
 * checks the reported path, existence, file-ness, codes, error and base URL, and expects an empty
 * duplicate list in every case.
 */
#include "Configuration/ConfigTomlInspector.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

TEST(ConfigTomlInspectorFiles, ReadsWhateverIsAtThePath) {
    struct Case {
        const char* name;
        // Receives the fresh home and the config path after .codex already exists, so it can plant
        // the entry by absolute path or by a home-relative write.
        std::function<void(const TempHome&, const std::string&)> plant;
        bool exists;
        bool isFile;
        std::vector<std::string> codes;
        // Expected reader error name, set only when the file exists but cannot be read as text.
        std::optional<std::string> error;
        std::optional<std::string> baseUrl;
    };
    const Case cases[] = {
        {"nothing there",
         [](const TempHome&, const std::string&) {},
         false,
         false,
         {"CONFIG_MISSING"},
         std::nullopt,
         std::nullopt},
        {"a folder",
         [](const TempHome&, const std::string& path) { FileSystem::createDirectories(path); },
         true,
         false,
         {"CONFIG_NOT_FILE"},
         std::nullopt,
         std::nullopt},
        // A FIFO would block a read forever.
        {"a FIFO",
         [](const TempHome&, const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         true,
         false,
         {"CONFIG_NOT_FILE"},
         std::nullopt,
         std::nullopt},
        {"bytes that are not UTF-8",
         [](const TempHome& home, const std::string&) {
             // A 0xFF byte can never occur in UTF-8, so the read is expected to fail with
             // invalidUTF8 while exists and isFile stay true.
             home.write(".codex/config.toml", "model = \"\xFF\"\n");
         },
         true,
         true,
         {"CONFIG_READ_FAILED"},
         "invalidUTF8",
         std::nullopt},
        {"a sound file with CR LF line ends",
         [](const TempHome& home, const std::string&) {
             home.write(
                 ".codex/config.toml",
                 "model_provider = \"relay\"\r\n[model_providers.relay]\r\nbase_url = \"https://r/\"\r\n");
         },
         true,
         true,
         {"CONFIG_OK"},
         std::nullopt,
         "https://r"},
    };
    // Each case gets its own TempHome, so an entry planted by one case cannot be seen by the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const std::string path = home.file(".codex/config.toml");
        // Creating .codex first means the first case tests a missing file inside an existing
        // folder.
        FileSystem::createDirectories(home.file(".codex"));
        c.plant(home, path);
        const ConfigState state = ConfigTomlInspector::readConfigState(path);
        EXPECT_EQ(state.path, path);
        EXPECT_EQ(state.exists, c.exists);
        EXPECT_EQ(state.isFile, c.isFile);
        EXPECT_EQ(state.codes, c.codes);
        EXPECT_EQ(state.error, c.error);
        EXPECT_EQ(state.baseUrl, c.baseUrl);
        EXPECT_TRUE(state.duplicateKeys.empty());
    }
}

}  // namespace
}  // namespace kestrune
