#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace kestrune::testing {

// Polls `condition` until it holds or `limit` has passed; its last answer. The limit is generous: it only
// bounds how long a failing test hangs, never what a passing one measures.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace kestrune::testing
