#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "App/Executors.h"

namespace kestrune::testing {

// The UI thread of a model test: posted work waits until the test runs it, and timers follow a virtual
// clock that only advance() moves. Work may be posted from any thread.
class ManualExecutor final : public UiExecutor {
public:
    void post(std::function<void()> work) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(work));
        }
        arrived_.notify_all();
    }

    void postAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        timers_.emplace(std::pair{now_ + delay, nextTimer_++}, std::move(work));
    }

    // Runs posted work, and work posted meanwhile, until none is left; the number run.
    std::size_t drain() {
        std::size_t count = 0;
        while (auto work = take()) {
            work();
            ++count;
        }
        return count;
    }

    // Moves the virtual clock on, running each timer that comes due, in time order, and draining after it.
    void advance(std::chrono::milliseconds span) {
        std::chrono::milliseconds target;
        {
            std::lock_guard lock(mutex_);
            target = now_ + span;
        }
        drain();
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (timers_.empty() || timers_.begin()->first.first > target) {
                    now_ = target;
                    return;
                }
                now_ = timers_.begin()->first.first;
                work = std::move(timers_.begin()->second);
                timers_.erase(timers_.begin());
            }
            work();
            drain();
        }
    }

    // For work on real threads: runs posted work until `done` holds or `timeout` has passed without it.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::seconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            drain();
            if (done()) {
                return true;
            }
            std::unique_lock lock(mutex_);
            if (!arrived_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) {
                return false;
            }
        }
    }

    std::size_t pendingTimers() const {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }

private:
    std::function<void()> take() {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
            return nullptr;
        }
        auto work = std::move(posted_.front());
        posted_.pop_front();
        return work;
    }

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> posted_;
    std::chrono::milliseconds now_{0};
    std::size_t nextTimer_ = 0;
    std::map<std::pair<std::chrono::milliseconds, std::size_t>, std::function<void()>> timers_;
};

// Background work that waits until the test runs it on its own thread.
class ManualRunner final : public BackgroundRunner {
public:
    void run(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(work));
    }

    // Runs queued work, and work queued meanwhile; the number run.
    std::size_t runAll() {
        std::size_t count = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queued_.empty()) {
                    return count;
                }
                work = std::move(queued_.front());
                queued_.pop_front();
            }
            work();
            ++count;
        }
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }

    // Drops queued work unrun: what it holds may hold this runner.
    void discard() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(queued_);
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
};

}  // namespace kestrune::testing
