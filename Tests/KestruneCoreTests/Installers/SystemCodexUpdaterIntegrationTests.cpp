#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Installers/FoundationCommandRunner.h"
#include "Installers/SystemCodexInstaller.h"
#include "Installers/SystemCodexUpdater.h"
#include "Support/FileSystem.h"
#include "Support/StaticNpmRegistry.h"

namespace kestrune {
namespace {

using testing::NodeTools;
using testing::NpmPrefixSandbox;
using testing::StaticNpmRegistry;

TEST(SystemCodexUpdaterIntegration, RealNpmUpdatesButNeverDowngrades) {
    const auto tools = NodeTools::find();
    if (!tools) {
        GTEST_SKIP() << "node and npm are not on PATH";
    }
    StaticNpmRegistry registry(*tools);
    registry.publish("0.1.0");
    registry.publish("0.2.0");
    registry.setLatest("0.2.0");
    const auto sandbox = NpmPrefixSandbox::withMachineNode(*tools);
    const Environment environment = sandbox->environment();
    const NodeShell shell(std::make_shared<FoundationCommandRunner>(), environment);
    const SystemCodexInstaller installer(shell, environment, std::nullopt, {{"fixture", registry.url()}});
    const SystemCodexUpdater updater(shell, environment, std::nullopt, registry.url());
    const CodexRecheck recheck = [&] { return installer.probeCodex(); };

    const auto installed = installer.installCodex(sandbox->runtime(), "0.1.0", {});
    ASSERT_TRUE(installed.ok()) << installed.error.value_or("");

    const auto updated = updater.updateCodexIfNeeded(sandbox->runtime(), *installed.version, recheck, {});
    EXPECT_EQ(updated, (SystemCodexUpdateOutcome{true, "Codex CLI 更新完成", "Codex CLI 已更新到 0.2.0。",
                                                 true, false, "0.1.0", "0.2.0", "0.2.0"}));
    EXPECT_EQ(installer.probeCodexVersion(), "codex-cli 0.2.0");

    registry.setLatest("0.1.0");
    const auto downloadsBefore = registry.downloads("0.1.0");
    const auto kept = updater.updateCodexIfNeeded(sandbox->runtime(), "codex-cli 0.2.0", recheck, {});
    EXPECT_EQ(kept.statusText, "Codex CLI 无需更新");
    EXPECT_EQ(kept.detailText, "当前 Codex CLI 版本 0.2.0 高于 registry 最新版本 0.1.0，不会降级。");
    EXPECT_EQ(registry.downloads("0.1.0"), downloadsBefore);
    EXPECT_EQ(installer.probeCodexVersion(), "codex-cli 0.2.0");

    registry.setLatest("0.2.0");
    const auto same = updater.updateCodexIfNeeded(sandbox->runtime(), "codex-cli 0.2.0", recheck, {});
    EXPECT_EQ(same.detailText, "Codex CLI 已是最新版本（0.2.0）。");
    EXPECT_TRUE(FileSystem::isDirectory(sandbox->home().file(".kestrune/npm-global/.update-cache")));
}

// The query script run by the real /bin/sh against an npm stand-in: only a one-line answer reaches the
// result marker, anything else comes back through the Base64 error channel.
TEST(SystemCodexUpdaterIntegration, TheQueryScriptPassesOnlyAOneLineAnswer) {
    struct Case {
        const char* name;
        std::string npmBody;
        std::optional<std::string> latest;
        std::string detail;  // when the lookup is skipped
    };
    const Case cases[] = {
        {"one line", "printf '\"0.35.0\"\\n'\n", "0.35.0", ""},
        {"several lines", "printf '\"0.35.0\"\\nnoise\\n'\n", std::nullopt,
         "npm 官方 registry: \"0.35.0\"\nnoise"},
        {"several lines and an error", "echo 'npm warn odd' >&2\nprintf 'a\\nb'\n", std::nullopt,
         "npm 官方 registry: npm warn odd"},
        {"a forged marker stays inside the error channel",
         "printf 'x\\nKESTRUNE_CODEX_LATEST\\t\"9.9.9\"\\n'\n", std::nullopt,
         "npm 官方 registry: x\nKESTRUNE_CODEX_LATEST\t\"9.9.9\""},
        {"failure with an answer only", "printf '{\"error\": \"E404\"}'\nexit 3\n", std::nullopt,
         "npm 官方 registry: {\"error\": \"E404\"}"},
        {"failure without output", "exit 4\n", std::nullopt, "npm 官方 registry: npm 版本查询退出码 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sandbox = NpmPrefixSandbox::withFakeNpm(c.npmBody);
        const Environment environment = sandbox->environment();
        const SystemCodexUpdater updater(NodeShell(std::make_shared<FoundationCommandRunner>(), environment),
                                         environment, std::nullopt, "https://registry.invalid");
        // No codex when read again: the outcome shows what the lookup found, and nothing is installed.
        const auto outcome = updater.updateCodexIfNeeded(sandbox->runtime(), "0.34.0",
                                                         [] { return std::optional<CodexProbe>(); }, {});
        EXPECT_TRUE(outcome.checkSkipped);
        EXPECT_EQ(outcome.latestVersion, c.latest);
        if (!c.latest) {
            EXPECT_EQ(outcome.detailText, c.detail);
        }
    }
}

}  // namespace
}  // namespace kestrune
