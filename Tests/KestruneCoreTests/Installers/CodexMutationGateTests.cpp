/*
 * Exercises CodexMutationGate, an exclusive gate handed out as tokens. acquire() blocks in a
 * first-come queue until the gate is free, release() passes it on only when given the current
 * owner's token, and owner() and waiterCount() expose the state. Contender runs acquire() on its
 * own thread under its own stop source, so a test can queue callers one at a time, cancel one, and
 * read back whether it ended holding the gate or with CancellationError. Tests wait for
 * waiterCount() to rise before starting the next contender, which fixes the arrival order.
 */
#include "Installers/CodexMutationGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/Cancellation.h"
#include "Support/Eventually.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A caller of acquire() on its own thread, with its own stop source.
class Contender {
public:
    // The thread starts in the initialiser only after stop_, mutex_ and result_ exist, because
    // thread_ is declared last; moving it above them would let the lambda touch unbuilt members.
    Contender(CodexMutationGate& gate, std::function<void(const CodexMutationGate::Token&)> whileHeld = {})
        : thread_([this, &gate, whileHeld = std::move(whileHeld)] {
              // The scope ties this thread's acquire() to stop_, so cancel() from the test thread
              // makes a waiting acquire() throw CancellationError.
              const CancellationScope scope(stop_.get_token());
              try {
                  const auto token = gate.acquire();
                  if (whileHeld) {
                      whileHeld(token);
                  }
                  gate.release(token);
                  std::lock_guard lock(mutex_);
                  result_ = "acquired";
              } catch (const CancellationError&) {
                  std::lock_guard lock(mutex_);
                  result_ = "cancelled";
              }
          }) {}

    void cancel() { stop_.request_stop(); }
    // Joins before reading, so the returned result is final; a second call finds the thread
    // already joined and just reads again.
    std::string result() {
        if (thread_.joinable()) {
            thread_.join();
        }
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    StopSource stop_;
    std::mutex mutex_;
    std::string result_;
    std::jthread thread_;
};

TEST(CodexMutationGate, ServesWaitersInArrivalOrderAndIsFreeAfterwards) {
    CodexMutationGate gate;
    const auto first = gate.acquire();
    EXPECT_EQ(gate.owner(), first);

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::unique_ptr<Contender>> contenders;
    for (int i = 0; i < 4; ++i) {
        // Each callback checks that it really owns the gate while it runs and records its index,
        // so order shows the sequence of hand-offs.
        contenders.push_back(std::make_unique<Contender>(gate, [&, i](const CodexMutationGate::Token& token) {
            EXPECT_EQ(gate.owner(), token);
            std::lock_guard lock(mutex);
            order.push_back(i);
        }));
        // The next one starts only once this one is queued, so arrival order is known.
        ASSERT_TRUE(eventually([&] { return gate.waiterCount() == static_cast<std::size_t>(i + 1); }));
    }
    gate.release(first);
    for (auto& contender : contenders) {
        EXPECT_EQ(contender->result(), "acquired");
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(gate.owner(), std::nullopt);
    EXPECT_EQ(gate.waiterCount(), 0u);
}

TEST(CodexMutationGate, ACancelledWaiterLeavesTheQueueWithoutTheGate) {
    CodexMutationGate gate;
    const auto holder = gate.acquire();
    Contender cancelled(
        gate, [](const CodexMutationGate::Token&) { ADD_FAILURE() << "a cancelled waiter held the gate"; });
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 1; }));
    Contender next(gate);
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 2; }));

    cancelled.cancel();
    EXPECT_EQ(cancelled.result(), "cancelled");
    EXPECT_EQ(gate.waiterCount(), 1u);
    EXPECT_EQ(gate.owner(), holder);  // the holder is not affected

    gate.release(holder);
    EXPECT_EQ(next.result(), "acquired");
    EXPECT_EQ(gate.owner(), std::nullopt);
}

TEST(CodexMutationGate, AWaiterChosenJustAsItIsCancelledPassesTheGateOn) {
    // The stop and the hand-off race; whichever comes first, the cancelled waiter must not keep the gate.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        CodexMutationGate gate;
        const auto holder = gate.acquire();
        Contender cancelled(gate);
        ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 1; }));
        Contender next(gate);
        ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 2; }));

        cancelled.cancel();
        gate.release(holder);
        const std::string outcome = cancelled.result();
        EXPECT_TRUE(outcome == "cancelled" || outcome == "acquired") << outcome;
        EXPECT_EQ(next.result(), "acquired");
        EXPECT_EQ(gate.owner(), std::nullopt);
        EXPECT_EQ(gate.waiterCount(), 0u);
    }
}

TEST(CodexMutationGate, AnAlreadyCancelledCallerChangesNothing) {
    CodexMutationGate gate;
    StopSource stop;
    stop.request_stop();
    {
        const CancellationScope scope(stop.get_token());
        // With the stop already requested, acquire() throws before queueing, on a free gate and on
        // a held one alike, so it neither takes the gate nor adds a waiter.
        EXPECT_THROW(gate.acquire(), CancellationError);
    }
    EXPECT_EQ(gate.owner(), std::nullopt);

    const auto holder = gate.acquire();
    {
        const CancellationScope scope(stop.get_token());
        EXPECT_THROW(gate.acquire(), CancellationError);
    }
    EXPECT_EQ(gate.owner(), holder);
    EXPECT_EQ(gate.waiterCount(), 0u);
    gate.release(holder);
}

TEST(CodexMutationGate, OnlyTheOwnersTokenReleases) {
    CodexMutationGate gate;
    const auto stale = gate.acquire();
    gate.release(stale);
    const auto holder = gate.acquire();
    EXPECT_NE(holder, stale);
    Contender waiter(gate);
    ASSERT_TRUE(eventually([&] { return gate.waiterCount() == 1; }));

    // A stale token, an empty string and a well-formed token that was never issued are each
    // ignored: the holder keeps the gate and the waiter stays queued.
    for (const auto& token : {stale, std::string(), std::string("00000000-0000-4000-8000-000000000000")}) {
        SCOPED_TRACE(token);
        gate.release(token);
        EXPECT_EQ(gate.owner(), holder);
        EXPECT_EQ(gate.waiterCount(), 1u);
    }
    gate.release(holder);
    EXPECT_EQ(waiter.result(), "acquired");
    // Released twice: the second is a stale release of a free gate and changes nothing either.
    gate.release(holder);
    EXPECT_EQ(gate.owner(), std::nullopt);
}

}  // namespace
}  // namespace kestrune
