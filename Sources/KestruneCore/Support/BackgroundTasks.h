#pragma once
#include <cstddef>
#include <functional>

// The process-wide owner of background threads.
namespace kestrune::BackgroundTasks {

// Runs `work` on a new thread; exceptions escaping `work` are swallowed. Finished threads are reaped here.
void spawn(std::function<void()> work);
// Waits for every spawned thread (including ones spawned meanwhile). Never call from a thread it owns.
void joinAll();
std::size_t running();

}  // namespace kestrune::BackgroundTasks
