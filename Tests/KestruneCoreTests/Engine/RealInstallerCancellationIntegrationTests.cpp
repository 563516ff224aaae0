// A stop while npm changes the Codex CLI installation, with the real installer, updater, shell and runner
// against an npm stand-in that undoes its change when it gets SIGTERM, the way npm does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Engine/RealInstallerEngine.h"
#include "Installers/FoundationCommandRunner.h"
#include "Installers/SystemCodexInstaller.h"
#include "Installers/SystemCodexUpdater.h"
#include "Support/BackgroundTasks.h"
#include "Support/EndToEndMachine.h"
#include "Support/Eventually.h"
#include "Support/FakeEngineCollaborators.h"
#include "Support/FileSystem.h"
#include "Support/InstallStreamDrain.h"
#include "Support/StaticNpmRegistry.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::NpmPrefixSandbox;
using testing::processesMentioning;
using testing::SeenEvent;

// `view` answers at once; `install` notes that it started and waits. Like npm, the first SIGTERM starts a
// 5-second undo (its sleep started deaf to the signals that keep coming) whose end writes the marker before
// npm fails, and a second SIGTERM or a killed sleep ends it at once.
constexpr const char* kUndoingNpm =
    "prefix=${0%/bin/npm}\n"
    "case \" $* \" in\n"
    "  *' view '*) printf '\"0.2.0\"\\n'; exit 0 ;;\n"
    "esac\n"
    "trap 'trap \"\" TERM; sleep 5 & trap - TERM; wait $! && echo > \"$prefix/npm-undone\"; exit 1' TERM\n"
    "echo > \"$prefix/npm-started\"\n"
    "while :; do sleep 120 & wait; done\n";

class RealInstallerCancellationIntegration : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
};

TEST_F(RealInstallerCancellationIntegration, AStopWhileNpmChangesCodexWaitsForNpmsUndoAndCancelsTheStep) {
    struct Case {
        const char* name;
        // The installed `codex`, ahead of any on the machine's own PATH: one that fails makes the run
        // install, an old one makes it update.
        const char* codex;
        const char* npmAnnounced;
    };
    const Case cases[] = {
        {"install", "#!/bin/sh\nexit 1\n", "正在通过 npm 安装 Codex CLI（无需管理员权限）..."},
        {"update", "#!/bin/sh\necho 'codex-cli 0.1.0'\n", "正在从 npm 官方 registry 更新 Codex CLI..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sandbox = NpmPrefixSandbox::withFakeNpm(kUndoingNpm);
        FileSystem::writeFile(sandbox->prefix() + "/bin/codex", c.codex, 0755);
        const Environment environment = sandbox->environment();
        const NodeShell shell(std::make_shared<FoundationCommandRunner>(), environment);
        testing::FakeEngineCollaborators fakes;
        SystemNodeRuntime runtime = sandbox->runtime();
        runtime.version = "v24.0.0";
        fakes.node->onProbeNode = [runtime] { return std::optional(runtime); };
        RealInstallerEngine engine(
            testing::FakeEngineCollaborators::configuration(),
            [&](const std::string&) { return std::static_pointer_cast<NewApiClientProtocol>(fakes.client); },
            fakes.node,
            std::make_shared<SystemCodexInstaller>(shell, environment, std::nullopt,
                                                   std::vector<NpmRegistry>{{"fixture", "https://npm.test"}}),
            std::make_shared<SystemCodexUpdater>(shell, environment, std::nullopt, "https://npm.test"),
            fakes.store, std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point{}),
            std::nullopt);
        AccountInput input;
        input.mode = AccountInput::Mode::apikey;
        input.apiKey = "sk-k";
        InstallEventStream stream = engine.run(input);

        testing::DrainedStream drained;
        while (drained.events.empty() || drained.events.back().message != c.npmAnnounced) {
            auto event = stream.next();
            ASSERT_TRUE(event) << "the run ended before npm started";
            drained.events.push_back(std::move(*event));
        }
        ASSERT_TRUE(eventually([&] { return FileSystem::exists(sandbox->prefix() + "/npm-started"); }));
        stream.requestStop();
        const testing::DrainedStream rest = testing::drain(std::move(stream));

        // The stream ended only after npm had finished its undo and was gone.
        EXPECT_TRUE(FileSystem::exists(sandbox->prefix() + "/npm-undone"));
        EXPECT_TRUE(processesMentioning(sandbox->home().path()).empty())
            << ::testing::PrintToString(processesMentioning(sandbox->home().path()));
        ASSERT_FALSE(rest.events.empty());
        const auto& last = rest.events.back();
        EXPECT_EQ(SeenEvent(last.step, last.status, last.message),
                  SeenEvent(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"));
        EXPECT_EQ(rest.error, InstallError::cancelled());
    }
}

}  // namespace
}  // namespace kestrune
