#include "Installers/NodeShell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/DefaultShell.h"

namespace kestrune {
namespace {

TEST(NodeShell, MarkedFieldsPicksTheLastMatchingLine) {
    struct Case {
        const char* name;
        std::string output;
        std::string marker;
        std::optional<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"last line wins, empty middle field kept, blanks trimmed",
         "KESTRUNE_NODE\t/a/node\t/a/npm\tv20.1.0\nKESTRUNE_NODE\t/b/node\t\tv22.0.0  \n",
         "KESTRUNE_NODE",
         {{"/b/node", "", "v22.0.0"}}},
        {"after other output, last line without line feed", "Now using node v22\nKESTRUNE_NPM\t10.9.2", "KESTRUNE_NPM",
         {{"10.9.2"}}},
        {"bare marker gives one empty field", "KESTRUNE_NODE\t\n", "KESTRUNE_NODE", {{""}}},
        {"blanks are trimmed, line breaks are not", "KESTRUNE_NPM\t\xe3\x80\x80 10.0.0\t\r\n", "KESTRUNE_NPM",
         {{"10.0.0", "\r"}}},
        {"a longer marker does not match", "KESTRUNE_CODEX_LATEST\t{\"latest\":\"1.0.0\"}\n", "KESTRUNE_CODEX",
         std::nullopt},
        {"a later longer marker does not replace the match",
         "KESTRUNE_CODEX\t/bin/codex\t0.34.0\nKESTRUNE_CODEX_LATEST\t{}\n",
         "KESTRUNE_CODEX",
         {{"/bin/codex", "0.34.0"}}},
        {"marker in the middle of a line", "progress KESTRUNE_NODE\ta\tb\tc\n", "KESTRUNE_NODE", std::nullopt},
        {"marker without a tab", "KESTRUNE_NODE a b c\nKESTRUNE_NODE\nKESTRUNE_NODE", "KESTRUNE_NODE",
         std::nullopt},
        {"empty output", "", "KESTRUNE_NODE", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NodeShell::markedFields(c.output, c.marker), c.expected);
    }
}

TEST(NodeShell, ShellSingleQuoteMakesOneWord) {
    struct Case {
        std::string value;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "''"},
        {"/Users/a b/.nvm", "'/Users/a b/.nvm'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"$(id) `id` $HOME \\ \n", "'$(id) `id` $HOME \\ \n'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(shellSingleQuote(c.value), c.quoted);
    }
}

TEST(NodeShell, LoginShellIsTheTrimmedShellVariableOrTheDefault) {
    struct Case {
        const char* name;
        Environment environment;
        std::string expected;
    };
    const std::string fallback = Platform::defaultLoginShell();
    const Case cases[] = {
        {"trimmed", {{"SHELL", " \t/usr/local/bin/fish \n"}}, "/usr/local/bin/fish"},
        {"empty", {{"SHELL", ""}}, fallback},
        {"blank", {{"SHELL", " \n"}}, fallback},
        {"absent", {{"HOME", "/home/a"}}, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NodeShell(nullptr, c.environment).loginShell(), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
