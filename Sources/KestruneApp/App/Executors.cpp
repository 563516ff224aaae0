#include "App/Executors.h"

#include <utility>

#include "Support/BackgroundTasks.h"

namespace kestrune {

void ThreadBackgroundRunner::run(std::function<void()> work) {
    BackgroundTasks::spawn(std::move(work));
}

void SerialJobs::enqueue(std::function<void()> job) noexcept {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(job));
        if (draining_) {
            return;
        }
        draining_ = true;
    }
    try {
        runner_->run([self = shared_from_this()] { self->drain(); });
    } catch (...) {
        // The job stays queued; the next enqueue tries to start the drain again.
        std::lock_guard lock(mutex_);
        draining_ = false;
    }
}

void SerialJobs::drain() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                draining_ = false;
                return;
            }
            job = std::move(pending_.front());
            pending_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that throws must not stop the jobs after it.
        }
    }
}

}  // namespace kestrune
