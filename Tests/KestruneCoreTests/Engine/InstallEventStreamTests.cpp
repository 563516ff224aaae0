/*
 * Tests the channel between an install run and its consumer: `InstallEventPipe::make` returns a
 * copyable `sink` that the run yields events into and finishes with an optional error, and a
 * `stream` that reads them back in order. `next` blocks until data arrives. It returns buffered
 * events, then throws the finishing error once, then returns nullopt. `cancel` ends the stream at
 * once and drops what is buffered, while `requestStop` only signals the run through the sink's
 * stop token. Producer release fires only when every sink copy is gone. `TearDown` joins all
 * background runs so none outlives its test's locals.
 */
#include "Engine/InstallEventStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"

namespace kestrune {
namespace {

// Builds a running `checkNode` event whose message is the index as text, so the order of delivery
// can be checked by message alone.
InstallEvent event(int index) {
    return InstallEvent{InstallStep::checkNode, InstallStatus::running, std::to_string(index),
                        std::nullopt,           std::nullopt,           {}};
}

class InstallEventStreamTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
};

TEST_F(InstallEventStreamTest, BufferedEventsArriveInOrderBeforeTheEnd) {
    auto pipe = InstallEventPipe::make();
    // All 10000 events are yielded before any read, so the stream must buffer without a waiting
    // consumer and keep their order.
    for (int i = 0; i < 10000; ++i) {
        pipe.sink.yield(event(i));
    }
    pipe.sink.finish(InstallError::stepFailed(InstallStep::checkNode, "boom"));
    pipe.sink.yield(event(-1));  // after the end: dropped
    for (int i = 0; i < 10000; ++i) {
        const auto next = pipe.stream.next();
        ASSERT_TRUE(next.has_value());
        ASSERT_EQ(next->message, std::to_string(i));
    }
    // The error handed to `finish` comes back only after the last buffered event, as an
    // `InstallError` thrown by `next`; the call after that returns nullopt.
    try {
        pipe.stream.next();
        FAIL() << "expected the terminating error";
    } catch (const InstallError& error) {
        EXPECT_EQ(error, InstallError::stepFailed(InstallStep::checkNode, "boom"));
    }
    EXPECT_EQ(pipe.stream.next(), std::nullopt);
    EXPECT_TRUE(pipe.stream.isFinished());
}

TEST_F(InstallEventStreamTest, EveryEndStopsTheRunOnce) {
    {
        auto pipe = InstallEventPipe::make();
        const auto token = pipe.sink.stopToken();
        // Finishing without an error requests stop on the sink's token and ends the stream with
        // nullopt rather than a throw.
        pipe.sink.finish();
        EXPECT_TRUE(token.stop_requested());
        EXPECT_EQ(pipe.stream.next(), std::nullopt);
    }
    // The token outlives the pipe: destroying sink and stream without any `finish` must still
    // request stop.
    std::stop_token dropped;
    {
        auto pipe = InstallEventPipe::make();
        dropped = pipe.sink.stopToken();
        EXPECT_FALSE(dropped.stop_requested());
    }
    EXPECT_TRUE(dropped.stop_requested());
}

TEST_F(InstallEventStreamTest, CancelDropsBufferedEventsAndLaterOnes) {
    auto pipe = InstallEventPipe::make();
    pipe.sink.yield(event(1));
    // Cancelling from the consumer side discards the already buffered event 1, and the later yield
    // and finish leave nothing to read.
    pipe.stream.cancel();
    pipe.sink.yield(event(2));
    pipe.sink.finish(InstallError::cancelled());
    EXPECT_TRUE(pipe.sink.stopToken().stop_requested());
    EXPECT_EQ(pipe.stream.next(), std::nullopt);
}

TEST_F(InstallEventStreamTest, RequestStopKeepsTheStreamOpenForTheRunsOwnEnd) {
    auto pipe = InstallEventPipe::make();
    runInstallationInBackground(pipe.sink, [](const InstallEventSink& sink) {
        while (!isCancelled()) {
            sleepFor(std::chrono::milliseconds(5));
        }
        sink.yield(InstallEvent{
            InstallStep::checkNode, InstallStatus::cancelled, "已取消", std::nullopt, std::nullopt, {}});
        throw InstallError::cancelled();
    });
    // Unlike `cancel`, this only makes `isCancelled` true inside the run; the run's own cancelled
    // event and thrown error still reach the consumer.
    pipe.stream.requestStop();
    const auto last = pipe.stream.next();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->status, InstallStatus::cancelled);
    EXPECT_THROW(pipe.stream.next(), InstallError);
}

TEST_F(InstallEventStreamTest, NextBlocksUntilTheProducerYields) {
    auto pipe = InstallEventPipe::make();
    std::atomic<int> notified{0};
    // The counter shows `notify` runs once per yield and once for finish, for 2 in total here.
    pipe.stream.setNotify([&] { ++notified; });
    // The lambda captures a copy of the sink, so the producer thread holds the producer side until
    // it returns.
    std::jthread producer([sink = pipe.sink] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.yield(event(7));
        sink.finish();
    });
    EXPECT_EQ(pipe.stream.next()->message, "7");
    EXPECT_EQ(pipe.stream.next(), std::nullopt);
    producer.join();
    EXPECT_EQ(notified.load(), 2);
    EXPECT_EQ(pipe.stream.tryNext(), std::nullopt);
}

// A consumer tears its state down right after cancelling; a notify still under way on the producer's
// thread must not outlive that cancel.
TEST_F(InstallEventStreamTest, NoNotifyRunsOnceCancelHasReturned) {
    auto pipe = InstallEventPipe::make();
    std::atomic<bool> inNotify{false};
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> ranAfterCancel{false};
    pipe.stream.setNotify([&] {
        inNotify = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (cancelReturned) {
            ranAfterCancel = true;
        }
    });
    std::jthread producer([sink = pipe.sink] { sink.yield(event(1)); });
    // Spins until `notify` is running on the producer's thread, so `cancel` is called while that
    // 200 ms callback is still in flight.
    while (!inNotify) {
        std::this_thread::yield();
    }
    // `cancel` must wait for the running `notify` to return, so the callback still sees
    // `cancelReturned` as false.
    pipe.stream.cancel();
    cancelReturned = true;
    producer.join();
    EXPECT_FALSE(ranAfterCancel);
}

// A consumer that cut a run off must learn when the run's thread has really let go, not when the stream
// ended.
TEST_F(InstallEventStreamTest, ProducerIsReleasedWhenTheRunsThreadLetsGoNotWhenTheStreamEnds) {
    auto pipe = InstallEventPipe::make();
    std::atomic<bool> proceed{false};
    std::atomic<int> released{0};
    // The sink is moved into the run, so the run's thread holds the only copy and release depends
    // on that thread alone.
    runInstallationInBackground(std::move(pipe.sink), [&](const InstallEventSink&) {
        while (!proceed) {
            std::this_thread::yield();
        }
    });
    pipe.stream.setOnProducerReleased([&] { ++released; });
    // The stream ends at once, but the body still spins, so no release is reported yet.
    pipe.stream.cancel();
    EXPECT_TRUE(pipe.stream.isFinished());
    EXPECT_FALSE(pipe.stream.isProducerReleased());
    EXPECT_EQ(released.load(), 0);
    proceed = true;
    // Joining lets the body return and the run drop its sink, which fires the callback exactly
    // once.
    BackgroundTasks::joinAll();
    EXPECT_TRUE(pipe.stream.isProducerReleased());
    EXPECT_EQ(released.load(), 1);

    int late = 0;
    // A callback set after the release is invoked right away during `setOnProducerReleased`.
    pipe.stream.setOnProducerReleased([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST_F(InstallEventStreamTest, EveryCopyOfTheSinkHoldsTheProducer) {
    std::optional<InstallEventSink> copy;
    int released = 0;
    {
        auto pipe = InstallEventPipe::make();
        copy = pipe.sink;
        pipe.stream.setOnProducerReleased([&] { ++released; });
        // Both `pipe.sink` and `copy` now refer to the same producer, so destroying the pipe at
        // scope end still leaves `copy` holding it.
        pipe.sink = *copy;
    }
    EXPECT_EQ(released, 0);
    copy.reset();
    EXPECT_EQ(released, 1);
}

TEST_F(InstallEventStreamTest, UnexpectedErrorEndsAsFailureOfTheLastReportedStep) {
    auto pipe = InstallEventPipe::make();
    // A non-`InstallError` exception must end the stream as `stepFailed` for the step of the last
    // yielded event, here `writeAuthJSON`.
    runInstallationInBackground(pipe.sink, [](const InstallEventSink& sink) {
        sink.yield(InstallEvent{
            InstallStep::writeAuthJSON, InstallStatus::running, "x", std::nullopt, std::nullopt, {}});
        throw std::runtime_error("internal");
    });
    EXPECT_TRUE(pipe.stream.next().has_value());
    try {
        pipe.stream.next();
        FAIL() << "a fault must not end in success";
    } catch (const InstallError& error) {
        EXPECT_EQ(error.kind(), InstallError::Kind::stepFailed);
        EXPECT_EQ(error.step(), InstallStep::writeAuthJSON);
    }
}

}  // namespace
}  // namespace kestrune
