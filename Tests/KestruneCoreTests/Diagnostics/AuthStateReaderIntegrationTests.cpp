/*
 * Tests how the reader of the auth file sums up what it finds at a path: whether something exists,
 * whether it is a regular file, one status code, an optional error text, and the API key. The key
 * is handed out in a redacted form, and in full only when the second argument asks for it. Each
 * case plants something at the path in a fresh temporary home, reads it with the secret withheld,
 * and checks every field.
 */
#include "Diagnostics/AuthStateReader.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Support/FileSystem.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using testing::TempHome;

TEST(AuthStateReader, SumsUpWhateverIsAtThePathWithOneCode) {
    struct Case {
        const char* name;
        std::function<void(const TempHome&, const std::string&)> plant;
        bool exists;
        bool isFile;
        std::string code;
        std::optional<std::string> error;
    };
    const auto writing = [](std::string contents) {
        return [contents](const TempHome& home, const std::string&) {
            home.write(".codex/auth.json", contents);
        };
    };
    // Each case ends with exactly one code. A key that is blank after trimming counts as missing,
    // and so does a key that is not a string. CR LF line endings still parse.
    const Case cases[] = {
        {"nothing there", [](const TempHome&, const std::string&) {}, false, false, "AUTH_MISSING",
         std::nullopt},
        {"a folder", [](const TempHome&, const std::string& path) { FileSystem::createDirectories(path); },
         true, false, "AUTH_NOT_FILE", std::nullopt},
        // A FIFO would block the read forever.
        {"a FIFO",
         [](const TempHome& home, const std::string& path) {
             FileSystem::createDirectories(home.file(".codex"));
             // ASSERT_EQ inside the lambda returns only from the lambda, so a failed mkfifo is
             // reported and the read still runs.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         true, false, "AUTH_NOT_FILE", std::nullopt},
        {"bytes that are not UTF-8", writing("{\"OPENAI_API_KEY\":\"sk-\xFF\"}"), true, true,
         "AUTH_READ_FAILED", "invalidUTF8"},
        {"not JSON", writing("OPENAI_API_KEY=sk-abc"), true, true, "AUTH_JSON_INVALID", "invalid JSON"},
        {"an array", writing("[\"sk-abc\"]"), true, true, "AUTH_JSON_INVALID", "auth.json must be an object"},
        {"key missing", writing("{\"tokens\":null}"), true, true, "AUTH_API_KEY_MISSING", std::nullopt},
        {"blank key", writing("{\"OPENAI_API_KEY\":\" \\n\\t \"}"), true, true, "AUTH_API_KEY_MISSING",
         std::nullopt},
        {"key that is not text", writing("{\"OPENAI_API_KEY\":12345678901}"), true, true,
         "AUTH_API_KEY_MISSING", std::nullopt},
        {"CR LF line endings", writing("{\r\n  \"OPENAI_API_KEY\": \"sk-abcdefghijkl\"\r\n}\r\n"), true, true,
         "AUTH_OK", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new temporary home for each case keeps one case's planted file out of the next case.
        const TempHome home;
        const std::string path = home.file(".codex/auth.json");
        c.plant(home, path);

        const AuthState state = AuthStateReader::readAuthState(path, false);
        EXPECT_EQ(state.path, path);
        EXPECT_EQ(state.exists, c.exists);
        EXPECT_EQ(state.isFile, c.isFile);
        EXPECT_EQ(state.codes, std::vector<std::string>{c.code});
        EXPECT_EQ(state.error, c.error);
        EXPECT_EQ(state.hasApiKey, c.code == "AUTH_OK");
        EXPECT_EQ(state.ok(), c.code == "AUTH_OK");
        EXPECT_EQ(state.apiKey, std::nullopt);
        // Outside the ok case there is no key, so the redacted form must also be empty.
        if (c.code != "AUTH_OK") {
            EXPECT_EQ(state.redactedApiKey, std::nullopt);
        }
    }
}

TEST(AuthStateReader, HandsOutTheTrimmedKeyOnlyWhenAsked) {
    const TempHome home;
    const std::string path =
        home.write(".codex/auth.json", "{\"OPENAI_API_KEY\":\"  sk-test-0123456789\\n\"}");

    const AuthState masked = AuthStateReader::readAuthState(path, false);
    EXPECT_TRUE(masked.ok());
    // The key is trimmed first, and the redacted form keeps its first four and last four
    // characters: "sk-test-0123456789" becomes "sk-t...6789".
    EXPECT_EQ(masked.redactedApiKey, "sk-t...6789");
    EXPECT_EQ(masked.apiKey, std::nullopt);

    const AuthState withSecret = AuthStateReader::readAuthState(path, true);
    EXPECT_EQ(withSecret.redactedApiKey, "sk-t...6789");
    EXPECT_EQ(withSecret.apiKey, "sk-test-0123456789");
    EXPECT_EQ(withSecret.codes, std::vector<std::string>{"AUTH_OK"});
}

}  // namespace
}  // namespace kestrune
