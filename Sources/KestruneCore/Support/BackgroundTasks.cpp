#include "Support/BackgroundTasks.h"

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kestrune::BackgroundTasks {

namespace {

struct Task {
    std::atomic<bool> finished{false};
    // Declared last so that it is joined before `finished` goes away.
    std::jthread thread;
};

struct Registry {
    std::mutex mutex;
    std::list<Task> tasks;  // list nodes stay put, so a running thread may keep a pointer to its flag
    std::atomic<std::size_t> running{0};
};

// Never destroyed: a thread still running at exit may call spawn, and a destructor joining at exit could
// hang on work that waits for something already torn down.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

thread_local bool onOwnedThread = false;

}  // namespace

void spawn(std::function<void()> work) {
    Registry& shared = registry();
    std::list<Task> finished;
    {
        std::lock_guard lock(shared.mutex);
        for (auto it = shared.tasks.begin(); it != shared.tasks.end();) {
            const auto next = std::next(it);
            if (it->finished.load(std::memory_order_acquire)) {
                finished.splice(finished.end(), shared.tasks, it);
            }
            it = next;
        }
        Task& task = shared.tasks.emplace_back();
        shared.running.fetch_add(1);
        try {
            task.thread = std::jthread([work = std::move(work), &task, &shared]() mutable {
                onOwnedThread = true;
                try {
                    // Destroy the work's captures here too, so that their destructors are covered.
                    auto local = std::move(work);
                    local();
                } catch (...) {
                    // No exception may leave a thread function; the work reports its own outcome.
                }
                shared.running.fetch_sub(1);
                task.finished.store(true, std::memory_order_release);
            });
        } catch (...) {
            shared.running.fetch_sub(1);
            shared.tasks.pop_back();
            throw;
        }
    }
    // `finished` joins the reaped threads here, outside the lock; they are done or about to return.
}

void joinAll() {
    if (onOwnedThread) {
        throw std::logic_error("BackgroundTasks::joinAll called from a background task");
    }
    Registry& shared = registry();
    for (;;) {
        std::list<Task> batch;
        {
            std::lock_guard lock(shared.mutex);
            if (shared.tasks.empty()) {
                return;
            }
            batch.splice(batch.end(), shared.tasks);
        }
        // Joined outside the lock: the work may spawn more, which the next round picks up.
        for (Task& task : batch) {
            if (task.thread.joinable()) {
                task.thread.join();
            }
        }
    }
}

std::size_t running() {
    return registry().running.load();
}

}  // namespace kestrune::BackgroundTasks
