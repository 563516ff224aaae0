#include "App/Executors.h"

#include <utility>

#include "Support/BackgroundTasks.h"

namespace kestrune {

void ThreadBackgroundRunner::run(std::function<void()> work) {
    BackgroundTasks::spawn(std::move(work));
}

void SerialJobs::enqueue(std::function<void()> job) {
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
        std::lock_guard lock(mutex_);
        draining_ = false;
        throw;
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
