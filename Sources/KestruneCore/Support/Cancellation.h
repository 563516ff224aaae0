#pragma once
#include <chrono>
#include <exception>
#include <stop_token>
#include <thread>

namespace kestrune {

using StopToken = std::stop_token;
using StopSource = std::stop_source;
using JThread = std::jthread;

// The one cancellation exception of the system.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "CancellationError()"; }
};

// Installs a stop token as the current thread's ambient cancellation; nested scopes restore the outer one.
class CancellationScope {
public:
    explicit CancellationScope(StopToken token);
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

private:
    StopToken previous_;
};

StopToken currentStopToken();  // an empty token when no scope is installed
bool isCancelled();            // false when no scope is installed
void checkCancellation();      // throws CancellationError when cancelled
// Sleeps for `duration` or until the current token is stopped; false when stopped. Never throws.
bool sleepFor(std::chrono::nanoseconds duration);

}  // namespace kestrune
