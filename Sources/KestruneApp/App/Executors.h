#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrune {

// Runs work on the UI thread, later. Both operations may be called from any thread and never block.
class UiExecutor {
public:
    virtual ~UiExecutor() = default;
    virtual void post(std::function<void()> work) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// Runs blocking work (service calls, report building, file writes) away from the UI thread. The work
// catches its own errors; an exception that escapes it is dropped.
class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    virtual void run(std::function<void()> work) = 0;
};

// One thread per piece of work, owned by BackgroundTasks, so the program's exit joins it.
class ThreadBackgroundRunner final : public BackgroundRunner {
public:
    void run(std::function<void()> work) override;
};

// Runs its jobs one after another, in the order given, on a runner that may run work in parallel.
class SerialJobs : public std::enable_shared_from_this<SerialJobs> {
public:
    explicit SerialJobs(std::shared_ptr<BackgroundRunner> runner) : runner_(std::move(runner)) {}
    // Never throws: when the runner cannot take the drain, the job waits for the next enqueue.
    void enqueue(std::function<void()> job) noexcept;

private:
    void drain();

    std::shared_ptr<BackgroundRunner> runner_;
    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool draining_ = false;
};

}  // namespace kestrune
