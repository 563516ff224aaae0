/*
 * Tests login-shell selection. chooseLoginShell receives the account's shell entry and an
 * executability check, faked here by a set of paths, while defaultLoginShell is checked on the
 * real system.
 */
#include "Platform/DefaultShell.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace kestrune {
namespace {

TEST(DefaultShell, FallsBackFromTheAccountShellToBashToSh) {
    struct Case {
        const char* name;
        std::optional<std::string> accountShell;
        std::set<std::string> executables;
        const char* expected;
    };
    // The account entry is used only when it is non-empty, absolute and executable. Otherwise
    // /bin/bash is used if executable, and /bin/sh is returned when neither passes, even though it
    // is not in the set.
    const Case cases[] = {
        {"account shell", "/usr/bin/fish", {"/usr/bin/fish", "/bin/bash"}, "/usr/bin/fish"},
        {"no passwd entry", std::nullopt, {"/bin/bash"}, "/bin/bash"},
        {"empty entry", "", {"/bin/bash"}, "/bin/bash"},
        {"relative entry", "bin/zsh", {"bin/zsh", "/bin/bash"}, "/bin/bash"},
        {"entry not executable", "/opt/gone/zsh", {"/bin/bash"}, "/bin/bash"},
        {"neither", "/opt/gone/zsh", {}, "/bin/sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto executable = [&](const std::string& path) { return c.executables.count(path) > 0; };
        EXPECT_EQ(Platform::detail::chooseLoginShell(c.accountShell, executable), c.expected);
    }
}

TEST(DefaultShell, IsAnAbsolutePath) {
    // On macOS the result must be exactly /bin/zsh. Elsewhere it need only be a non-empty absolute
    // path.
    const std::string shell = Platform::defaultLoginShell();
#if defined(__APPLE__)
    EXPECT_EQ(shell, "/bin/zsh");
#else
    ASSERT_FALSE(shell.empty());
    EXPECT_EQ(shell.front(), '/');
#endif
}

}  // namespace
}  // namespace kestrune
