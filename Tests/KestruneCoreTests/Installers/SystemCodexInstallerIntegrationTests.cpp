#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Installers/FoundationCommandRunner.h"
#include "Installers/SystemCodexInstaller.h"
#include "Support/FileSystem.h"
#include "Support/LoopbackServer.h"
#include "Support/StaticNpmRegistry.h"

namespace kestrune {
namespace {

using testing::LoopbackServer;
using testing::NodeTools;
using testing::NpmPrefixSandbox;
using testing::StaticNpmRegistry;

SystemCodexInstaller installerFor(const NpmPrefixSandbox& sandbox, std::vector<NpmRegistry> registries) {
    const Environment environment = sandbox.environment();
    return SystemCodexInstaller(NodeShell(std::make_shared<FoundationCommandRunner>(), environment),
                                environment, std::nullopt, std::move(registries));
}

TEST(SystemCodexInstallerIntegration, RealNpmInstallsFromTheNextRegistryWhenOneFails) {
    const auto tools = NodeTools::find();
    if (!tools) {
        GTEST_SKIP() << "node and npm are not on PATH";
    }
    StaticNpmRegistry registry(*tools);
    registry.publish("0.1.0");
    registry.publish("0.2.0");
    registry.setLatest("0.2.0");
    LoopbackServer missing;  // answers 404 to everything
    const auto sandbox = NpmPrefixSandbox::withMachineNode(*tools);
    const auto installer = installerFor(*sandbox, {{"down", missing.url("")}, {"fixture", registry.url()}});
    // The login shell's PATH reaches the machine's own folders, which may hold a codex of their own.
    const auto before = installer.probeCodex();
    EXPECT_FALSE(before && before->path.starts_with(sandbox->prefix() + "/")) << before->path;

    std::vector<std::string> lines;
    const auto outcome = installer.installCodex(sandbox->runtime(), std::nullopt,
                                                [&](const std::string& line) { lines.push_back(line); });

    ASSERT_TRUE(outcome.ok()) << outcome.error.value_or("");
    EXPECT_EQ(outcome.codexPath, FileSystem::join(sandbox->prefix(), "bin/codex"));
    EXPECT_EQ(outcome.version, "codex-cli 0.2.0");
    EXPECT_EQ(outcome.installedVia, "npm");
    EXPECT_EQ(lines, (std::vector<std::string>{"正在通过 npm 安装 Codex CLI（无需管理员权限）..."}));
    EXPECT_FALSE(missing.requests().empty());
    EXPECT_EQ(registry.downloads("0.2.0"), 1u);
    EXPECT_EQ(registry.downloads("0.1.0"), 0u);
    // The private cache lives in the (temporary) home, not in npm's default place.
    EXPECT_TRUE(FileSystem::isDirectory(sandbox->home().file(".kestrune/npm-global/.install-cache")));
    EXPECT_EQ(installer.probeCodex(),
              (CodexProbe{FileSystem::join(sandbox->prefix(), "bin/codex"), "codex-cli 0.2.0"}));
}

TEST(SystemCodexInstallerIntegration, RealNpmInstallsAGivenVersion) {
    const auto tools = NodeTools::find();
    if (!tools) {
        GTEST_SKIP() << "node and npm are not on PATH";
    }
    StaticNpmRegistry registry(*tools);
    registry.publish("0.1.0");
    registry.publish("0.2.0");
    registry.setLatest("0.2.0");
    const auto sandbox = NpmPrefixSandbox::withMachineNode(*tools);
    const auto installer = installerFor(*sandbox, {{"fixture", registry.url()}});

    const auto outcome = installer.installCodex(sandbox->runtime(), "0.1.0", {});
    ASSERT_TRUE(outcome.ok()) << outcome.error.value_or("");
    EXPECT_EQ(outcome.version, "codex-cli 0.1.0");
}

TEST(SystemCodexInstallerIntegration, EveryRegistryFailingReportsNpmsError) {
    const auto tools = NodeTools::find();
    if (!tools) {
        GTEST_SKIP() << "node and npm are not on PATH";
    }
    LoopbackServer missing;
    const auto sandbox = NpmPrefixSandbox::withMachineNode(*tools);
    const auto installer =
        installerFor(*sandbox, {{"down", missing.url("")}, {"also down", missing.url("")}});

    const auto outcome = installer.installCodex(sandbox->runtime(), std::nullopt, {});
    ASSERT_FALSE(outcome.ok());
    const std::string prefix = "安装 @openai/codex 失败：";
    EXPECT_EQ(outcome.error->substr(0, prefix.size()), prefix);
    EXPECT_NE(outcome.error->find("404"), std::string::npos) << *outcome.error;
    EXPECT_FALSE(FileSystem::exists(FileSystem::join(sandbox->prefix(), "bin/codex")));
}

}  // namespace
}  // namespace kestrune
