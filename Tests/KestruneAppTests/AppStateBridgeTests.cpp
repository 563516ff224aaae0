/*
 * Checks the bridge between AppState and Qt, starting with each state change being re-emitted as
 * the changed signal. That signal is delivered directly and also through a queued connection. The
 * tests also check that the Qt executors run posted work on the UI thread and pooled work on
 * another thread. makeState builds a state whose installer factory returns nullptr and whose
 * support directory is inside a temporary home. The last test sends a verification request to a
 * fake relay and waits for the state to report the code as sent.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "Bridge/AppStateSignals.h"
#include "Bridge/QtExecutors.h"
#include "Support/FakeRelay.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

std::shared_ptr<AppState> makeState(const RuntimeConfig& config, const testing::TempHome& home) {
    // No test here needs an installer, so the factory yields nullptr for any config.
    AppEnvironment environment{
        [](const RuntimeConfig&) -> std::shared_ptr<InstallerEngine> { return nullptr; }, config};
    auto seams = makeQtSeams();
    // The support directory is moved inside the temporary home, so what the state writes there
    // lives only as long as the test.
    seams.supportDirectory = home.file("support");
    return AppState::make(environment, std::move(seams));
}

TEST(AppStateBridgeTests, EveryChangeArrivesAsASignalAlsoThroughAQueuedConnection) {
    testing::TempHome home;
    AppStateSignals bridge(makeState(sampleZandrel(), home));
    QSignalSpy direct(&bridge, &AppStateSignals::changed);
    std::vector<AppState::Change> queued;
    // A queued connection delivers through the event loop, so the queued vector stays empty until
    // qWaitFor spins it. This also shows that Change can travel as a queued signal argument.
    QObject::connect(
        &bridge, &AppStateSignals::changed, &bridge,
        [&](AppState::Change change) { queued.push_back(change); }, Qt::QueuedConnection);

    bridge.state().setShowAdvanced(true);
    ASSERT_EQ(direct.count(), 1);
    EXPECT_EQ(direct.at(0).at(0).value<AppState::Change>(), AppState::Change::showAdvanced);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queued.empty(); }));
    EXPECT_EQ(queued, std::vector{AppState::Change::showAdvanced});
}

TEST(AppStateBridgeTests, PostedWorkRunsOnTheUiThreadAndPoolWorkOffIt) {
    auto ui = std::make_shared<QtUiExecutor>();
    QThread* const uiThread = QThread::currentThread();
    QThread* postedOn = nullptr;
    QThread* timedOn = nullptr;
    // Posting from a plain std::thread shows that the executor carries work over to the UI thread
    // instead of running it where it was posted.
    std::thread worker([&] {
        ui->post([&] { postedOn = QThread::currentThread(); });
        ui->postAfter(std::chrono::milliseconds(20), [&] { timedOn = QThread::currentThread(); });
    });
    worker.join();
    // qWaitFor spins this thread's event loop, which is what runs both callbacks; the timed one
    // runs no sooner than 20 ms after posting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return postedOn != nullptr && timedOn != nullptr; }));
    EXPECT_EQ(postedOn, uiThread);
    EXPECT_EQ(timedOn, uiThread);

    // This is atomic because the pool thread writes it while this thread polls it.
    std::atomic<QThread*> pooledOn{nullptr};
    QtPoolRunner().run([&] { pooledOn = QThread::currentThread(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return pooledOn.load() != nullptr; }));
    EXPECT_NE(pooledOn.load(), uiThread);
}

TEST(AppStateBridgeTests, AVerificationRequestGoesThroughThePoolAndComesBackAsASignal) {
    testing::TempHome home;
    testing::FakeRelay relay;
    RuntimeConfig config = sampleZandrel();
    config.apiOrigin = relay.origin();
    config.installerRiskPublicKeyBase64.reset();
    config.installerRiskPublicKeyId.reset();
    AppStateSignals bridge(makeState(config, home));
    QSignalSpy spy(&bridge, &AppStateSignals::changed);
    bridge.state().setEmail("a@b.c");
    bridge.state().requestVerificationCode();
    // Sending runs on the pool, so the test waits up to 20000 ms for the state to reach
    // VerificationSent.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::holds_alternative<AppState::VerificationSent>(bridge.state().verificationSend()); },
        20000));
    EXPECT_TRUE(relay.verificationCode("a@b.c").has_value());
    EXPECT_GE(spy.count(), 3);  // the field, sending, sent
}

}  // namespace
}  // namespace kestrune
