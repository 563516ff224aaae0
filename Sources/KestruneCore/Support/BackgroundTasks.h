#pragma once
#include <cstddef>
#include <functional>

// The process-wide owner of background threads.
namespace kestrune::BackgroundTasks {

// Runs `work` on a new thread; exceptions escaping `work` are swallowed. Finished threads are reaped here.
void spawn(std::function<void()> work);
// Waits for every spawned thread (including ones spawned meanwhile). Never call from a thread it owns:
// there it throws std::logic_error instead of waiting for itself.
void joinAll();
// Threads whose work has not yet returned.
std::size_t running();

}  // namespace kestrune::BackgroundTasks
