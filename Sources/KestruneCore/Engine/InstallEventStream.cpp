/*
 * Carries one installation's events from a producer to one consumer through a shared channel that
 * buffers them in an unbounded deque guarded by mutex_. The producer side is every copy of an
 * InstallEventSink. Those copies share a single InstallEventProducer, and destroying it releases
 * the producer. The consumer side is the move-only InstallEventStream, which blocks in next, polls
 * with tryNext or is called back through setNotify. Whatever ends the stream (finish, cancel, or
 * dropping or reassigning the stream) requests a stop on the shared stop_source once, and the
 * background run sees it through its stop token. runInstallationInBackground runs the driver on a
 * background task and ends the stream with whatever the driver returns or throws.
 */
#include "Engine/InstallEventStream.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"

namespace kestrune {

namespace {
// Message of the failure reported when the run throws something that is neither an InstallError
// nor a CancellationError.
constexpr const char* kUnexpectedFailure = "安装意外中止";
}

namespace detail {

// Callbacks are run only after mutex_ is released, because mutex_ is not recursive and a callback
// may call back into the channel.
class InstallEventChannel {
public:
    // An accepted event wakes a blocked next() and then calls the notify callback outside mutex_,
    // so that callback can call tryNext without deadlocking.
    void yield(InstallEvent event) {
        {
            std::lock_guard lock(mutex_);
            if (ended_) {
                return;
            }
            // Every accepted event updates lastStep_, which is the step blamed when the run fails
            // without naming one.
            lastStep_ = event.step;
            buffer_.push_back(std::move(event));
        }
        ready_.notify_all();
        callNotify();
    }

    // Only the first end counts, and its error is kept until next() has drained the buffer. The
    // order is: wake the waiters, stop the run, then notify the consumer.
    void finish(std::optional<InstallError> error) {
        {
            std::lock_guard lock(mutex_);
            if (ended_) {
                return;
            }
            ended_ = true;
            error_ = std::move(error);
        }
        ready_.notify_all();
        terminate();
        callNotify();
    }

    // cancel takes notifyMutex_ before mutex_, which is the only order allowed. Taking
    // notifyMutex_ also makes it wait for any callback that is running.
    void cancel() {
        {
            // Waits for a notify under way, so none runs once cancel has returned.
            std::lock_guard notifyLock(notifyMutex_);
            std::lock_guard lock(mutex_);
            // Buffered events are dropped. Because ended_ is set, later yield and finish calls
            // return early.
            buffer_.clear();
            if (!ended_) {
                ended_ = true;
                error_.reset();
            }
            // Once the stream is cancelled, next() returns std::nullopt instead of throwing an
            // error that finish stored. terminationError still reports that error.
            errorDelivered_ = true;
            // Clearing notify_ here means any later callNotify finds nothing to call.
            notify_ = nullptr;
        }
        ready_.notify_all();
        terminate();
    }

    // This only requests the stop and leaves the once_flag unused, so a later end still runs
    // terminate, and the stream stays open.
    void requestStop() { stopSource_.request_stop(); }

    // producerReleased_ is set in the same lock as the callback is taken, so a racing
    // setOnProducerReleased either stores its callback before this point or sees the flag and runs
    // its callback itself. The callback then runs outside the lock.
    void releaseProducer() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            producerReleased_ = true;
            callback = std::move(onProducerReleased_);
            onProducerReleased_ = nullptr;
        }
        if (callback) {
            callback();
        }
    }

    bool isProducerReleased() const {
        std::lock_guard lock(mutex_);
        return producerReleased_;
    }

    // A callback set before the release replaces the earlier one. Once the producer is released,
    // the callback runs at once on the caller's thread, outside the lock. An empty callback is
    // ignored.
    void setOnProducerReleased(std::function<void()> callback) {
        {
            std::lock_guard lock(mutex_);
            if (!producerReleased_) {
                onProducerReleased_ = std::move(callback);
                return;
            }
        }
        if (callback) {
            callback();
        }
    }
    std::stop_token stopToken() const { return stopSource_.get_token(); }

    // After the end, once the buffer is empty, takeLocked throws the stored error on the first
    // call and returns std::nullopt from then on.
    std::optional<InstallEvent> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !buffer_.empty() || ended_; });
        return takeLocked();
    }

    // std::nullopt means either that nothing is buffered yet or that the stream ended normally,
    // and isFinished tells the two apart. Like next, this can throw the terminating error.
    std::optional<InstallEvent> tryNext() {
        std::lock_guard lock(mutex_);
        if (buffer_.empty() && !ended_) {
            return std::nullopt;
        }
        return takeLocked();
    }

    bool isFinished() const {
        std::lock_guard lock(mutex_);
        // An ended stream with events still buffered is not yet finished.
        return ended_ && buffer_.empty();
    }

    std::optional<InstallError> terminationError() const {
        std::lock_guard lock(mutex_);
        return ended_ ? error_ : std::nullopt;
    }

    std::optional<InstallStep> lastStep() const {
        std::lock_guard lock(mutex_);
        return lastStep_;
    }

    // Holding notifyMutex_ for the whole call means the replaced callback is neither running nor
    // able to run once this returns. notify is copied rather than moved because it may still be
    // called below.
    void setNotify(std::function<void()> notify) {
        std::lock_guard notifyLock(notifyMutex_);
        bool pending = false;
        {
            std::lock_guard lock(mutex_);
            notify_ = notify;
            // A consumer that attaches late, after events or the end have arrived, is called once
            // straight away so it does not wait forever.
            pending = !buffer_.empty() || ended_;
        }
        if (pending && notify) {
            notify();
        }
    }

private:
    // The consumer may free what its callback uses as soon as cancel() or setNotify() returns, so a callback
    // runs only under notifyMutex_, read afresh there. Recursive: the callback may call back into the stream.
    void callNotify() {
        std::lock_guard notifyLock(notifyMutex_);
        std::function<void()> notify;
        {
            std::lock_guard lock(mutex_);
            // notify_ is copied under mutex_ and then run with only notifyMutex_ held.
            notify = notify_;
        }
        if (notify) {
            notify();
        }
    }

    // Called with the lock held, once an event is buffered or the stream has ended.
    std::optional<InstallEvent> takeLocked() {
        if (!buffer_.empty()) {
            InstallEvent event = std::move(buffer_.front());
            buffer_.pop_front();
            return event;
        }
        // The error is thrown at most once. Throwing *error_ copies it, so terminationError can
        // still return it.
        if (error_ && !errorDelivered_) {
            errorDelivered_ = true;
            throw *error_;
        }
        return std::nullopt;
    }

    // Whatever ends the stream stops the run, exactly once.
    void terminate() {
        // Ends reached through finish and through cancel both land here, but stop is requested
        // only once.
        std::call_once(terminated_, [&] { stopSource_.request_stop(); });
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<InstallEvent> buffer_;
    // Set by finish or cancel and never cleared.
    bool ended_ = false;
    // Set when next or tryNext throws the error, or by cancel.
    bool errorDelivered_ = false;
    std::optional<InstallError> error_;
    std::optional<InstallStep> lastStep_;
    std::function<void()> notify_;
    // Set once, when the producer is destroyed, and never cleared.
    bool producerReleased_ = false;
    std::function<void()> onProducerReleased_;
    // Taken before mutex_, never after it.
    std::recursive_mutex notifyMutex_;
    std::stop_source stopSource_;
    std::once_flag terminated_;
};

// Shared by every copy of one sink; its end is the producer's release.
class InstallEventProducer {
public:
    // The stream holds the channel directly and the producer holds it here, so the channel lives
    // as long as either side does.
    explicit InstallEventProducer(std::shared_ptr<InstallEventChannel> channel)
        : channel(std::move(channel)) {}
    // Runs when the last sink copy lets go of its shared_ptr, which fires the on-release callback.
    ~InstallEventProducer() { channel->releaseProducer(); }
    InstallEventProducer(const InstallEventProducer&) = delete;
    InstallEventProducer& operator=(const InstallEventProducer&) = delete;

    const std::shared_ptr<InstallEventChannel> channel;
};

}  // namespace detail

void InstallEventSink::yield(InstallEvent event) const {
    producer_->channel->yield(std::move(event));
}
void InstallEventSink::finish() const {
    producer_->channel->finish(std::nullopt);
}
void InstallEventSink::finish(const InstallError& error) const {
    producer_->channel->finish(error);
}
std::stop_token InstallEventSink::stopToken() const {
    return producer_->channel->stopToken();
}
std::optional<InstallStep> InstallEventSink::lastReportedStep() const {
    return producer_->channel->lastStep();
}

// The stream being replaced is cancelled first, which stops its run. The moved-from stream is left
// with an empty channel_, so its destructor does nothing.
InstallEventStream& InstallEventStream::operator=(InstallEventStream&& other) noexcept {
    if (this != &other) {
        if (channel_) {
            channel_->cancel();
        }
        channel_ = std::move(other.channel_);
    }
    return *this;
}

// Dropping the stream cancels it and stops the run. The run may keep going until it notices the
// stop, which isProducerReleased reports.
InstallEventStream::~InstallEventStream() {
    if (channel_) {
        channel_->cancel();
    }
}

std::optional<InstallEvent> InstallEventStream::next() {
    return channel_->next();
}
std::optional<InstallEvent> InstallEventStream::tryNext() {
    return channel_->tryNext();
}
bool InstallEventStream::isFinished() const {
    return channel_->isFinished();
}
std::optional<InstallError> InstallEventStream::terminationError() const {
    return channel_->terminationError();
}
void InstallEventStream::setNotify(std::function<void()> notify) {
    channel_->setNotify(std::move(notify));
}
void InstallEventStream::cancel() {
    channel_->cancel();
}
void InstallEventStream::requestStop() {
    channel_->requestStop();
}
bool InstallEventStream::isProducerReleased() const {
    return channel_->isProducerReleased();
}
void InstallEventStream::setOnProducerReleased(std::function<void()> callback) {
    channel_->setOnProducerReleased(std::move(callback));
}

InstallEventPipe InstallEventPipe::make() {
    // One channel is made per pipe and shared by both ends.
    auto channel = std::make_shared<detail::InstallEventChannel>();
    return InstallEventPipe{InstallEventStream(channel),
                            InstallEventSink(std::make_shared<detail::InstallEventProducer>(channel))};
}

void runInstallationInBackground(InstallEventSink sink, std::function<void(const InstallEventSink&)> drive) {
    // The task owns its own copy of the sink. When the task's lambda is destroyed, that copy's
    // reference to the producer goes with it.
    BackgroundTasks::spawn([sink = std::move(sink), drive = std::move(drive)] {
        // The scope stays open across drive and every finish call below.
        CancellationScope scope(sink.stopToken());
        try {
            drive(sink);
            // If drive already ended the stream, this end is ignored.
            sink.finish();
        } catch (const InstallError& error) {
            sink.finish(error);
        } catch (const CancellationError&) {
            sink.finish(InstallError::cancelled());
        } catch (...) {
            // With no event reported yet, the failure is blamed on the first step,
            // loadRemoteConfig.
            const auto step = sink.lastReportedStep().value_or(InstallStep::loadRemoteConfig);
            sink.finish(InstallError::stepFailed(step, kUnexpectedFailure));
        }
    });
}

}  // namespace kestrune
