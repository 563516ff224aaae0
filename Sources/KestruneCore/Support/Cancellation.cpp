#include "Support/Cancellation.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kestrune {

namespace {

thread_local StopToken ambientToken;

// Far beyond any real wait, yet small enough that adding it to the steady clock cannot overflow.
constexpr std::chrono::nanoseconds kLongestSleep = std::chrono::hours(24 * 365 * 10);

}  // namespace

CancellationScope::CancellationScope(StopToken token)
    : previous_(std::exchange(ambientToken, std::move(token))) {}

CancellationScope::~CancellationScope() {
    ambientToken = std::move(previous_);
}

StopToken currentStopToken() {
    return ambientToken;
}

bool isCancelled() {
    return ambientToken.stop_requested();
}

void checkCancellation() {
    if (isCancelled()) {
        throw CancellationError();
    }
}

bool sleepFor(std::chrono::nanoseconds duration) {
    const StopToken token = ambientToken;
    try {
        if (duration > kLongestSleep) {
            duration = kLongestSleep;
        }
        if (duration > std::chrono::nanoseconds::zero()) {
            std::mutex mutex;
            std::condition_variable_any wakeUp;
            std::unique_lock lock(mutex);
            // Nothing ever notifies but the stop request, so the predicate only has to say "not yet".
            wakeUp.wait_for(lock, token, duration, [] { return false; });
        }
    } catch (...) {
        // A failed lock or wait only shortens the sleep.
    }
    return !token.stop_requested();
}

}  // namespace kestrune
