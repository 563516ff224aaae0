/*
 * Checks what a login run against fake collaborators puts on its event stream. It covers the
 * opening events and their time stamps, masking of the run's secrets in messages and details, and
 * how a failing or throwing collaborator ends the run. It also checks the parsing of Node.js major
 * versions. Most tests drain the stream from run() into its events and the error it ended with.
 * One test drives the run object directly on a pipe that is cancelled before it starts.
 */
#include "Engine/RealInstallerEngine.h"

#include <gtest/gtest.h>

#include "Engine/RealInstallerRun.h"
#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"
#include "Support/FakeEngineCollaborators.h"
#include "Support/InstallStreamDrain.h"

namespace kestrune {
namespace {

using S = InstallStep;
using T = InstallStatus;
using testing::drain;
using testing::SeenEvent;

// Login-mode input with no redeem code by default; the password can be varied for the redaction
// cases.
AccountInput loginInput(std::string password = "pw", std::optional<std::string> redeemCode = std::nullopt) {
    AccountInput input;
    input.mode = AccountInput::Mode::login;
    input.username = "user";
    input.password = std::move(password);
    input.redeemCode = std::move(redeemCode);
    return input;
}

class RealInstallerEngineTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }

    // Fixed instant handed to the clock so each event's timestamp can be compared exactly.
    const std::chrono::system_clock::time_point now =
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    std::shared_ptr<const WallClock> clock = std::make_shared<FixedWallClock>(now);
    testing::FakeEngineCollaborators fakes;
};

TEST_F(RealInstallerEngineTest, FirstTwoStepsEmitExactlyFourStampedEvents) {
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
    // Only the first four events are pinned; the rest are checked for their stamp, their empty
    // progress and the final complete step.
    ASSERT_GE(drained.events.size(), 4u);
    const std::vector<SeenEvent> expected = {
        {S::loadRemoteConfig, T::running, "正在加载远程配置..."},
        {S::loadRemoteConfig, T::succeeded, "远程配置已就绪"},
        {S::checkSystem, T::running, "正在检查系统环境..."},
        {S::checkSystem, T::succeeded, "系统环境检查完成"},
    };
    const auto seen = drained.seen();
    EXPECT_EQ(std::vector<SeenEvent>(seen.begin(), seen.begin() + 4), expected);
    for (const auto& event : drained.events) {
        EXPECT_EQ(event.timestamp, now);
        EXPECT_EQ(event.progress, std::nullopt);
    }
    EXPECT_EQ(drained.events.back().step, S::complete);
    EXPECT_EQ(drained.error, std::nullopt);
}

TEST_F(RealInstallerEngineTest, CancelledBeforeTheFirstStepCallsNothing) {
    auto pipe = InstallEventPipe::make();
    // Cancelled before drive() starts, so the first check must throw before any collaborator or
    // client factory is reached.
    pipe.stream.cancel();
    const auto engine = fakes.makeEngine(clock);
    auto collaborators =
        std::make_shared<RealInstallerEngine::Collaborators>(RealInstallerEngine::Collaborators{
            testing::FakeEngineCollaborators::configuration(),
            [&](const std::string&) -> std::shared_ptr<NewApiClientProtocol> {
                // Fails the test if the run ever asks for a client; it still returns one so the
                // signature is met.
                ADD_FAILURE() << "no client may be made";
                return fakes.client;
            },
            fakes.node, fakes.codex, fakes.updater, fakes.store, clock, std::nullopt});
    // Binds the sink's stop token to this thread for the duration of drive().
    CancellationScope scope(pipe.sink.stopToken());
    try {
        detail::RealInstallerRun(collaborators, loginInput(), pipe.sink).drive();
        FAIL() << "expected cancellation";
    } catch (const InstallError& error) {
        EXPECT_EQ(error, InstallError::cancelled());
    }
    // An empty fake call log and an empty stream show that no step began.
    EXPECT_TRUE(fakes.log->calls().empty());
    EXPECT_EQ(pipe.stream.next(), std::nullopt);
}

TEST_F(RealInstallerEngineTest, EveryEventIsRedactedWithTheRunsSecrets) {
    struct Case {
        const char* name;
        std::string password;
        std::optional<std::string> redeemCode;
        std::string line;
        std::string expected;
    };
    // Traced: each occurrence of the password is replaced; an empty password matches nothing; the
    // redeem code is matched with its spaces, so ' CODE ' in 'and  CODE !' yields 'and
    // [REDACTED]!' while '[CODE]' stays; sk- followed by letters, digits, '_', '.' or '-' keeps
    // only the prefix; the bare install key stays while its sk- form is masked.
    const Case cases[] = {
        {"password twice", "hunter2", std::nullopt, "a hunter2 b hunter2", "a [REDACTED] b [REDACTED]"},
        {"empty password redacts nothing", "", std::nullopt, "plain text", "plain text"},
        {"redeem code only as entered", "pw", std::string(" CODE "), "[CODE] and  CODE !",
         "[CODE] and [REDACTED]!"},
        {"unknown key-shaped text", "pw", std::nullopt, "key sk-abc_DEF.1-2 end", "key sk-[REDACTED] end"},
        {"the key in use, appended mid-run", "pw", std::nullopt, "k=installkey123 sk-installkey123",
         "k=installkey123 sk-[REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeEngineCollaborators local;
        // Forcing the nvm install makes the engine pass the case's line through the progress
        // callback, where it becomes an installNode event.
        local.node->onProbeNode = [] { return std::nullopt; };
        local.node->onEnsureNode = [line = c.line](const NodeInstallProgress& progress) {
            progress(line);
            return SystemNodeInstallOutcome{testing::FakeNodeInstaller::runtime(), false, "nvm",
                                            std::nullopt};
        };
        const auto drained = drain(local.makeEngine(clock).run(loginInput(c.password, c.redeemCode)));
        const auto installNode = drained.seen(S::installNode);
        // Running, the progress line, then succeeded; index 1 is the redacted progress line.
        ASSERT_EQ(installNode.size(), 3u);
        EXPECT_EQ(std::get<2>(installNode[1]), c.expected);
    }
}

TEST_F(RealInstallerEngineTest, TheKeyInUseIsRedactedFromDetailsAfterItIsKnown) {
    fakes.client->onInstallKey = [] { return std::string("rawkey_42"); };
    // The write failure quotes the key bare and with sk-; only the prefixed form is masked in the
    // detail, and the key-retrieval success message shows the same masking.
    fakes.store->onAuth = [] {
        return ReconcileAuthResult{false, false, "write_error",
                                   "",    {},    std::string("cannot write sk-rawkey_42 or rawkey_42")};
    };
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
    ASSERT_TRUE(drained.error.has_value());
    const auto& failed = drained.events.back();
    EXPECT_EQ(failed.status, T::failed);
    EXPECT_EQ(failed.redactedDetail, "cannot write sk-[REDACTED] or rawkey_42");
    EXPECT_EQ(std::get<2>(drained.seen(S::getOrCreateAPIKey).back()), "已获取 API key：sk-[REDACTED]");
}

TEST_F(RealInstallerEngineTest, AFailingStepYieldsOneFailedEventAndTheSameMessageInTheError) {
    // A config write error ends the run at writeConfigTOML with exactly one failed event, whose
    // message is repeated in the thrown error.
    fakes.store->onConfig = [] { return ReconcileConfigResult{false, false, "write_error", "", {}, {}, {}}; };
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
    int failedCount = 0;
    for (const auto& event : drained.events) {
        failedCount += event.status == T::failed;
    }
    EXPECT_EQ(failedCount, 1);
    EXPECT_EQ(drained.events.back().message, "config.toml 配置失败");
    EXPECT_EQ(drained.events.back().redactedDetail, "无法写入 config.toml。");
    EXPECT_EQ(drained.error, InstallError::stepFailed(S::writeConfigTOML, "config.toml 配置失败"));
}

TEST_F(RealInstallerEngineTest, ACollaboratorThatBreaksItsPromiseStillEndsWithAFailedEvent) {
    // A plain exception from a collaborator still ends with a failed event at the current step, a
    // generic message, and the exception text as detail with 'pw' masked.
    fakes.store->onAuth = []() -> ReconcileAuthResult { throw std::runtime_error("disk vanished pw"); };
    const auto drained = drain(fakes.makeEngine(clock).run(loginInput()));
    const auto& last = drained.events.back();
    EXPECT_EQ(SeenEvent(last.step, last.status, last.message),
              SeenEvent(S::writeAuthJSON, T::failed, "安装意外中止"));
    EXPECT_EQ(last.redactedDetail, "disk vanished [REDACTED]");
    EXPECT_EQ(drained.error, InstallError::stepFailed(S::writeAuthJSON, "安装意外中止"));
}

TEST(RealInstallerEngineMajor, ReadsTheMajorVersion) {
    // From the table: 'v24.0.0' gives 24 and 'v.18' gives 18, '+7.1' gives 7 and '-3' gives -3. An
    // uppercase V, a doubled v, empty text, '-nightly' after the digits and a value too large for
    // int64 all give 0.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"v24.0.0", 24}, {"20.11.1", 20},      {"v.18", 18}, {"V20.1", 0}, {"vv20", 0},
        {"", 0},         {"v21-nightly.1", 0}, {"+7.1", 7},  {"-3", -3},   {"99999999999999999999", 0},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RealInstallerEngine::major(text), expected);
    }
}

}  // namespace
}  // namespace kestrune
