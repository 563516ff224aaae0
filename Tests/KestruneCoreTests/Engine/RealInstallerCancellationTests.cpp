/*
 * Drives a run through fake collaborators, stops it from inside one collaborator call per case,
 * and checks the final event and the kind of error the stream throws. The test thread hands a
 * Stopper to the fake before the run starts, but attaches the stream to it only after run()
 * returns. A collaborator on the background task may therefore call stop() before the stream is
 * attached, and stop() waits for it. Some steps report a CancellationError thrown by their
 * collaborator as a failure, and the status request lets the run go on. A stop requested inside a
 * call that returns normally shows up at the next check.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "Engine/RealInstallerEngine.h"
#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"
#include "Support/FakeEngineCollaborators.h"
#include "Support/InstallStreamDrain.h"

namespace kestrune {
namespace {

using S = InstallStep;
using T = InstallStatus;
using testing::FakeNodeInstaller;
using testing::SeenEvent;

// Lets a collaborator stop the run it is part of, the way a user's Cancel button would mid-call.
class Stopper {
public:
    // Called on the test thread once run() has returned the stream; the notify releases a stop()
    // that is already waiting.
    void attach(InstallEventStream& stream) {
        std::lock_guard lock(mutex_);
        stream_ = &stream;
        ready_.notify_all();
    }
    void stop() {
        std::unique_lock lock(mutex_);
        // Blocks until attach() has stored the stream, so a collaborator that gets here first
        // still stops the right run; attach() must be reached for every Stopper whose stop() can
        // run.
        ready_.wait(lock, [&] { return stream_ != nullptr; });
        stream_->requestStop();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    // Not owned; points at the stream that is local to one loop iteration.
    InstallEventStream* stream_ = nullptr;
};

class RealInstallerCancellationTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
    std::shared_ptr<const WallClock> clock =
        std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point{});
};

TEST_F(RealInstallerCancellationTest, CancelInsideACallEndsAtTheNextCheck) {
    struct Case {
        const char* name;
        AccountInput::Mode mode;
        std::function<void(testing::FakeEngineCollaborators&, Stopper&)> arrange;
        // Step, status and message of the last event the stream yields before it throws.
        SeenEvent last;
        bool cancelled;  // else the run fails at that step
    };
    const Case cases[] = {
        {"inside the key validation",
         AccountInput::Mode::apikey,
         [](auto& f, auto& s) {
             // Requests the stop, then throws; authentication reports this as a cancellation.
             f.client->onValidate = [&s]() -> ApiKeyModelsValidation {
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::authenticateAccount, T::cancelled, "已取消"},
         true},
        {"inside the log-in",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             f.client->onLogin = [&s]() -> NewApiSession {
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::authenticateAccount, T::cancelled, "已取消"},
         true},
        {"inside the status request: ignored there",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // The run does not end here: it goes on to the redeem step, and the stop already
             // requested ends it there as cancelled.
             f.client->onStatus = [&s]() -> NewApiStatus {
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::redeemCode, T::cancelled, "已取消"},
         true},
        {"inside the redeem: a failure",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // Here the thrown CancellationError becomes a failure of the redeem step, not a
             // cancellation.
             f.client->onRedeem = [&s]() -> std::optional<std::int64_t> {
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::redeemCode, T::failed, "兑换充值码失败"},
         false},
        {"inside the key retrieval: a failure",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             f.client->onInstallKey = [&s]() -> std::string {
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::getOrCreateAPIKey, T::failed, "获取 API key 失败"},
         false},
        {"inside the Node.js probe",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // The probe returns normally after the stop, so the cancellation is only seen at the
             // following check, still within checkNode.
             f.node->onProbeNode = [&s] {
                 s.stop();
                 return std::optional(FakeNodeInstaller::runtime());
             };
         },
         {S::checkNode, T::cancelled, "已取消"},
         true},
        {"inside the nvm installation",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // No Node.js is found, so the run reaches the nvm install, which stops and then
             // reports success.
             f.node->onProbeNode = [] { return std::nullopt; };
             f.node->onEnsureNode = [&s](const NodeInstallProgress&) {
                 s.stop();
                 return SystemNodeInstallOutcome{FakeNodeInstaller::runtime(), false, "nvm", std::nullopt};
             };
         },
         {S::installNode, T::cancelled, "已取消"},
         true},
        {"inside the npm check",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // Captured by value into a mutable lambda so the counter lives in the fake; a
             // reference would dangle once arrange returns. npm is first probed within checkNode
             // and again within checkNPM, so only the second call stops.
             int calls = 0;
             f.node->onProbeNpm = [&s, calls]() mutable {
                 if (++calls == 2) {
                     s.stop();
                 }
                 return std::optional<std::string>("11.0.0");
             };
         },
         {S::checkNPM, T::cancelled, "已取消"},
         true},
        {"inside the Codex CLI installation",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // Codex is absent, so the install runs, and the stop surfaces as cancelled within the
             // same step.
             f.codex->onProbe = [] { return std::nullopt; };
             f.codex->onInstall = [&s](const CodexProgress&) {
                 s.stop();
                 return SystemCodexInstallOutcome{"/bin/codex", "1", "npm", std::nullopt};
             };
         },
         {S::installCodexCLI, T::cancelled, "已取消"},
         true},
        {"inside the update",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             f.updater->onUpdate = [&s](const CodexRecheck&,
                                        const CodexProgress&) -> SystemCodexUpdateOutcome {
                 // Unlike the redeem and key retrieval, the updater's CancellationError counts as
                 // a cancellation of installCodexCLI.
                 s.stop();
                 throw CancellationError();
             };
         },
         {S::installCodexCLI, T::cancelled, "已取消"},
         true},
        {"inside the auth.json write",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             // The auth write succeeds after the stop, so the run is caught at the next check,
             // within the config.toml step.
             f.store->onAuth = [&s] {
                 s.stop();
                 return ReconcileAuthResult{true, true, "missing_written", "", {}, {}};
             };
         },
         {S::writeConfigTOML, T::cancelled, "已取消"},
         true},
        {"inside the final check",
         AccountInput::Mode::login,
         [](auto& f, auto& s) {
             int calls = 0;
             // The first Codex probe belongs to the install step and the second to the final
             // diagnostics, so only the diagnostics probe stops.
             f.codex->onProbe = [&s, calls]() mutable {
                 if (++calls == 2) {
                     s.stop();
                 }
                 return std::optional(CodexProbe{"/bin/codex", "1"});
             };
         },
         {S::runDiagnostics, T::cancelled, "已取消"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes and a new Stopper for each case, so no stub or stop request carries into the
        // next case.
        testing::FakeEngineCollaborators fakes;
        Stopper stopper;
        c.arrange(fakes, stopper);
        AccountInput input;
        input.mode = c.mode;
        // Both modes get every credential field; the redeem code makes the login run reach the
        // redeem step.
        input.apiKey = "sk-k";
        input.redeemCode = "R";
        input.password = "pw";
        auto stream = fakes.makeEngine(clock).run(input);
        // Attached only after run() returns; stop() covers the gap by waiting.
        stopper.attach(stream);
        std::vector<InstallEvent> events;
        std::optional<InstallError> error;
        try {
            // next() yields events until the run ends, then throws the run's InstallError if it
            // was cancelled or failed.
            while (auto event = stream.next()) {
                events.push_back(*event);
            }
        } catch (const InstallError& thrown) {
            error = thrown;
        }
        ASSERT_FALSE(events.empty());
        const auto& last = events.back();
        EXPECT_EQ(SeenEvent(last.step, last.status, last.message), c.last);
        // Every case must end with a thrown error; its kind depends on whether the step reports
        // the stop as a cancellation or as a failure.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(),
                  c.cancelled ? InstallError::Kind::cancelled : InstallError::Kind::stepFailed);
    }
}

}  // namespace
}  // namespace kestrune
