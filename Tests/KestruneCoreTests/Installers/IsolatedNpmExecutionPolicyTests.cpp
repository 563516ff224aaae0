#include "Installers/IsolatedNpmExecutionPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

const IsolatedNpmExecutionPolicy::UserFolders kFolders{"/home/account", "/tmp"};

TEST(IsolatedNpmExecutionPolicy, TakesAUsableHomeFromTheEnvironmentElseTheAccountsHome) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "/Users/ann", "/Users/ann"},
        {"trimmed", "  /Users/ann smith \n", "/Users/ann smith"},
        {"absent", std::nullopt, "/home/account"},
        {"empty", "", "/home/account"},
        {"blanks only", " \t\n ", "/home/account"},
        {"tab inside", "/Users/ann\tsmith", "/home/account"},
        {"format character inside", "/Users/ann\u200bsmith", "/home/account"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Environment environment{{"TMPDIR", "/var/elsewhere"}};
        if (c.home) {
            environment["HOME"] = *c.home;
        }
        const IsolatedNpmExecutionPolicy policy(environment, kFolders);
        EXPECT_EQ(policy.homeDirectory, c.expected);
        EXPECT_EQ(policy.temporaryDirectory, "/tmp");
        EXPECT_EQ(policy.environment, environment);
    }

    const IsolatedNpmExecutionPolicy system(Environment{});
    ASSERT_FALSE(system.homeDirectory.empty());
    EXPECT_EQ(system.homeDirectory.front(), '/');
    ASSERT_FALSE(system.temporaryDirectory.empty());
    EXPECT_EQ(system.temporaryDirectory.front(), '/');
}

TEST(IsolatedNpmExecutionPolicy, TheNpmEnvironmentHoldsOnlyHomePathTemporaryFolderAndWellFormedProxies) {
    const Environment inherited{
        {"HOME", "/Users/ann"},
        {"PATH", "/usr/local/bin:/usr/bin"},
        {"TMPDIR", "/var/folders/x"},
        {"NODE_OPTIONS", "--require /tmp/evil.js"},
        {"npm_config_registry", "https://elsewhere.example"},
        {"HTTPS_PROXY", "SOCKS5H://proxy.example:1080"},
        {"HTTP_PROXY", "http://user:p%40ss@proxy.example:8080"},
        {"http_proxy", "http://lower.example:3128"},
        {"ALL_PROXY", "ftp://proxy.example"},
        {"https_proxy", "http://"},
        {"all_proxy", "http://proxy.example\n"},
        {"Http_Proxy", "http://mixed.example"},
        {"NO_PROXY", "localhost,.corp.example"},
        {"no_proxy", ""},
    };
    const IsolatedNpmExecutionPolicy policy(inherited, kFolders);

    EXPECT_EQ(policy.subprocessEnvironment("/opt/node/bin/npm"),
              (Environment{
                  {"HOME", "/Users/ann"},
                  {"PATH", "/opt/node/bin:/usr/bin:/bin"},
                  {"TMPDIR", "/tmp"},
                  {"HTTPS_PROXY", "SOCKS5H://proxy.example:1080"},
                  {"HTTP_PROXY", "http://user:p%40ss@proxy.example:8080"},
                  {"http_proxy", "http://lower.example:3128"},
                  {"NO_PROXY", "localhost,.corp.example"},
              }));
}

TEST(IsolatedNpmExecutionPolicy, AcceptsAProxyOnlyWithAKnownSchemeAndAHost) {
    struct Case {
        std::string value;
        bool passed;
    };
    const Case cases[] = {
        {"http://proxy.example:8080", true}, {"HTTPS://proxy.example", true},
        {"socks://10.0.0.1:1080", true},     {"socks5://[::1]:1080", true},
        {"socks5h://proxy.example", true},   {" http://proxy.example", false},
        {"proxy.example:8080", false},       {"socks4://proxy.example", false},
        {"http:///path-only", false},        {"http://proxy.example/\tx", false},
        {"http://proxy.example\r", false},   {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const IsolatedNpmExecutionPolicy policy({{"ALL_PROXY", c.value}, {"no_proxy", "a\nb"}}, kFolders);
        const auto environment = policy.subprocessEnvironment("/n/bin/npm");
        EXPECT_EQ(environment.count("ALL_PROXY"), c.passed ? 1u : 0u);
        EXPECT_EQ(environment.count("no_proxy"), 0u);
    }
}

TEST(IsolatedNpmExecutionPolicy, PathStartsWithTheFolderHoldingNpm) {
    struct Case {
        std::string npmPath;
        std::string expectedPath;
    };
    const Case cases[] = {
        {"/opt/node/bin/npm", "/opt/node/bin:/usr/bin:/bin"},
        {"/Users/ann smith/.nvm/versions/node/v24.0.0/bin/npm",
         "/Users/ann smith/.nvm/versions/node/v24.0.0/bin:/usr/bin:/bin"},
        {"/npm", "/:/usr/bin:/bin"},
        {"/opt/node/bin//npm", "/opt/node/bin:/usr/bin:/bin"},
    };
    const IsolatedNpmExecutionPolicy policy(Environment{}, kFolders);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.npmPath);
        EXPECT_EQ(policy.subprocessEnvironment(c.npmPath).at("PATH"), c.expectedPath);
    }
}

TEST(IsolatedNpmExecutionPolicy, PinsTheEightFlagsInOrder) {
    const IsolatedNpmExecutionPolicy policy(Environment{}, kFolders);
    EXPECT_EQ(policy.pinnedArguments("https://registry.example/npm/", "/Users/ann/.kestrune/npm cache"),
              (std::vector<std::string>{
                  "--registry=https://registry.example/npm/",
                  "--@openai:registry=https://registry.example/npm/",
                  "--strict-ssl=true",
                  "--userconfig=/dev/null",
                  "--script-shell=/bin/sh",
                  "--cache=/Users/ann/.kestrune/npm cache",
                  "--prefer-online=true",
                  "--offline=false",
              }));
}

TEST(NpmExecutionPolicyError, NamesThePath) {
    const auto error = NpmExecutionPolicyError::cachePathIsNotDirectory("/Users/ann/cache");
    EXPECT_EQ(error.kind(), NpmExecutionPolicyError::Kind::cachePathIsNotDirectory);
    EXPECT_STREQ(error.what(), "npm cache path is not a directory: /Users/ann/cache");
}

TEST(AutomaticNpmDestination, AcceptsOnlyNodeAndNpmInTheSameBinFolder) {
    struct Case {
        const char* name;
        std::string nodePath;
        std::string npmPath;
        std::optional<AutomaticNpmDestination> expected;
    };
    const Case cases[] = {
        {"nvm layout", "/Users/ann/.nvm/versions/node/v24.0.0/bin/node",
         "/Users/ann/.nvm/versions/node/v24.0.0/bin/npm",
         AutomaticNpmDestination{"/Users/ann/.nvm/versions/node/v24.0.0/bin/npm",
                                 "/Users/ann/.nvm/versions/node/v24.0.0"}},
        {"system prefix", "/usr/local/bin/node", "/usr/local/bin/npm",
         AutomaticNpmDestination{"/usr/local/bin/npm", "/usr/local"}},
        {"root prefix", "/bin/node", "/bin/npm", AutomaticNpmDestination{"/bin/npm", "/"}},
        {"dot segments are removed", "/opt/./node/bin/node", "/opt/node/lib/../bin/./npm",
         AutomaticNpmDestination{"/opt/node/bin/npm", "/opt/node"}},
        {"relative node", "node/bin/node", "/opt/node/bin/npm", std::nullopt},
        {"relative npm", "/opt/node/bin/node", "bin/npm", std::nullopt},
        {"empty paths", "", "", std::nullopt},
        {"folder not named bin", "/opt/node/Bin/node", "/opt/node/Bin/npm", std::nullopt},
        {"folder merely ending in bin", "/opt/node/sbin/node", "/opt/node/sbin/npm", std::nullopt},
        {"npm in another folder", "/opt/node/bin/node", "/usr/bin/npm", std::nullopt},
        {"npm one level deeper", "/opt/node/bin/node", "/opt/node/bin/x/npm", std::nullopt},
        {"node directly under the root", "/node", "/npm", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(automaticNpmDestination(SystemNodeRuntime{c.nodePath, c.npmPath, "v24.0.0"}), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
