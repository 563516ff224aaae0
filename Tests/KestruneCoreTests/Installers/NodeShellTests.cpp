#include "Installers/NodeShell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/DefaultShell.h"
#include "Support/FakeCommandRunner.h"

namespace kestrune {
namespace {

using testing::FakeCommandRunner;

constexpr std::string_view kPrelude =
    "export NVM_DIR=\"${NVM_DIR:-$HOME/.nvm}\"\n"
    "if [ -s \"$NVM_DIR/nvm.sh\" ]; then\n"
    "  . \"$NVM_DIR/nvm.sh\" >/dev/null 2>&1\n"
    "  nvm use --silent default >/dev/null 2>&1 || true\n"
    "fi\n";

TEST(NodeShell, RunPassesThePreludeAndScriptToTheLoginShell) {
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->when("any", [](const FakeCommandRunner::Call&) { return true; }).thenReturn(7, "out", "err");
    const NodeShell shell(runner, {{"SHELL", "/usr/bin/zsh\n"}});

    // A failing script is a result, not an error.
    EXPECT_EQ(shell.run("command -v node", 45), (CommandResult{7, "out", "err"}));

    ASSERT_EQ(runner->calls().size(), 1u);
    const auto call = runner->calls()[0];
    EXPECT_EQ(call.executable, "/usr/bin/zsh");
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(call.arguments[0], "-ilc");
    EXPECT_EQ(call.arguments[1], std::string(kPrelude) + "command -v node");
    EXPECT_EQ(kPrelude.size(), 166u);
    EXPECT_EQ(NodeShell::nvmPrelude, kPrelude);
    EXPECT_EQ(call.environment, std::nullopt);
    EXPECT_EQ(call.currentDirectoryPath, std::nullopt);
    EXPECT_EQ(call.timeout, 45);
}

TEST(NodeShell, RunIsolatedPassesExactlyTheGivenEnvironment) {
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->when("any", [](const FakeCommandRunner::Call&) { return true; }).thenReturn(0, "ok");
    const NodeShell shell(runner, {{"SHELL", "/usr/bin/zsh"}, {"PATH", "/usr/bin"}});

    for (const Environment& environment : {Environment{}, Environment{{"HOME", "/h"}, {"PATH", "/n/bin"}}}) {
        EXPECT_EQ(shell.runIsolated("npm install", environment, 600).stdout, "ok");
        const auto call = runner->calls().back();
        EXPECT_EQ(call.executable, "/bin/sh");
        EXPECT_EQ(call.arguments, (std::vector<std::string>{"-c", "npm install"}));
        EXPECT_EQ(call.environment, environment);
        EXPECT_EQ(call.currentDirectoryPath, std::nullopt);
        EXPECT_EQ(call.timeout, 600);
        EXPECT_EQ(call.killGrace, 3);
    }
    // npm changing a global folder gets time to undo a half-done change when it is stopped.
    shell.runIsolated("npm install -g x", {}, 600, CommandRunner::npmGlobalChangeKillGrace);
    EXPECT_EQ(runner->calls().back().killGrace, 30);
}

TEST(NodeShell, RunnerErrorsPassThroughUnchanged) {
    auto runner = std::make_shared<FakeCommandRunner>();
    runner->when("any", [](const FakeCommandRunner::Call&) { return true; })
        .thenThrow(CommandTimeoutError(5));
    const NodeShell shell(runner, {{"SHELL", "/bin/bash"}});
    EXPECT_THROW(shell.run("sleep 60", 5), CommandTimeoutError);
    EXPECT_THROW(shell.runIsolated("sleep 60", {}, 5), CommandTimeoutError);
}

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
        {"after other output, last line without line feed",
         "Now using node v22\nKESTRUNE_NPM\t10.9.2",
         "KESTRUNE_NPM",
         {{"10.9.2"}}},
        {"bare marker gives one empty field", "KESTRUNE_NODE\t\n", "KESTRUNE_NODE", {{""}}},
        {"blanks are trimmed, line breaks are not",
         "KESTRUNE_NPM\t\xe3\x80\x80 10.0.0\t\r\n",
         "KESTRUNE_NPM",
         {{"10.0.0", "\r"}}},
        {"a longer marker does not match", "KESTRUNE_CODEX_LATEST\t{\"latest\":\"1.0.0\"}\n",
         "KESTRUNE_CODEX", std::nullopt},
        {"a later longer marker does not replace the match",
         "KESTRUNE_CODEX\t/bin/codex\t0.34.0\nKESTRUNE_CODEX_LATEST\t{}\n",
         "KESTRUNE_CODEX",
         {{"/bin/codex", "0.34.0"}}},
        {"marker in the middle of a line", "progress KESTRUNE_NODE\ta\tb\tc\n", "KESTRUNE_NODE",
         std::nullopt},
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
