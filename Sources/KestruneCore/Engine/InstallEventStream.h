#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "Domain/InstallError.h"
#include "Domain/InstallEvent.h"

namespace kestrune {

namespace detail {
class InstallEventChannel;
class InstallEventProducer;
}  // namespace detail

// Producer side of one installation's event stream. Copies share the stream. Never blocks: the buffer is
// unbounded, so the installation never waits for the user interface. When the last copy is gone the
// producer counts as released (see InstallEventStream::setOnProducerReleased).
class InstallEventSink {
public:
    // Events yielded after the end are dropped silently.
    void yield(InstallEvent event) const;
    // Ends the stream normally, or with the error the consumer's next() rethrows. The first end wins.
    void finish() const;
    void finish(const InstallError& error) const;
    // Stopped when the consumer cancels, drops the stream or asks for a stop.
    std::stop_token stopToken() const;
    // The step of the last event yielded, if any.
    std::optional<InstallStep> lastReportedStep() const;

private:
    friend struct InstallEventPipe;
    explicit InstallEventSink(std::shared_ptr<detail::InstallEventProducer> producer)
        : producer_(std::move(producer)) {}
    std::shared_ptr<detail::InstallEventProducer> producer_;
};

// Consumer side: move-only. Dropping it ends the stream and stops the run.
class InstallEventStream {
public:
    InstallEventStream(InstallEventStream&&) noexcept = default;
    InstallEventStream& operator=(InstallEventStream&& other) noexcept;
    InstallEventStream(const InstallEventStream&) = delete;
    InstallEventStream& operator=(const InstallEventStream&) = delete;
    ~InstallEventStream();

    // Blocks for the next event; std::nullopt after a normal end; throws the terminating InstallError once
    // the buffered events are read.
    std::optional<InstallEvent> next();
    // Never blocks: the next buffered event, or std::nullopt when none is buffered right now.
    std::optional<InstallEvent> tryNext();
    // True once the producer has ended the stream (or it was cancelled) and every buffered event was read.
    bool isFinished() const;
    // The terminating error of an ended stream, if it ended with one.
    std::optional<InstallError> terminationError() const;
    // Called on the producer's thread after every event and at the end; it must only hand work over to
    // the consumer's thread. Replaces an earlier callback; called once at once when something is pending.
    // No callback runs any more once cancel() (or the replacing setNotify) has returned.
    void setNotify(std::function<void()> notify);

    // Ends the stream from the consumer's side: buffered events are dropped and the run is stopped.
    void cancel();
    // The end of a stream does not say that the run's work is over: after cancel() the run goes on until it
    // notices the stop. The producer is released once every copy of the sink is gone, which for
    // runInstallationInBackground is when its thread has finished the run and let go of everything it held.
    bool isProducerReleased() const;
    // Called once, on the thread that releases the producer, or at once on the caller's thread when that
    // has happened already. It must only hand work over. Unlike the notify callback it survives cancel()
    // and the stream's destruction; a later call replaces a callback that has not run yet.
    void setOnProducerReleased(std::function<void()> callback);
    // Stops the run but keeps the stream open, so its own cancelled event and error still arrive.
    void requestStop();

private:
    friend struct InstallEventPipe;
    explicit InstallEventStream(std::shared_ptr<detail::InstallEventChannel> channel)
        : channel_(std::move(channel)) {}
    std::shared_ptr<detail::InstallEventChannel> channel_;
};

struct InstallEventPipe {
    InstallEventStream stream;
    InstallEventSink sink;

    static InstallEventPipe make();
};

// Runs `drive` on a background thread with the sink's stop token as the ambient cancellation and ends the
// stream with what it returns or throws: InstallError as it is, CancellationError as cancelled, anything
// else as a failure of the step the run last reported, so an internal fault never ends in success.
void runInstallationInBackground(InstallEventSink sink, std::function<void(const InstallEventSink&)> drive);

}  // namespace kestrune
