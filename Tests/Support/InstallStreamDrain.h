/*
 * Collects everything an install event stream yields so a test can compare it at once. drain calls
 * next() until it gives nothing; an InstallError thrown on the way ends the loop and is stored
 * beside the events already taken, while any other exception passes out to the caller. seen
 * flattens events to (step, status, message) tuples.
 */
#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Engine/InstallEventStream.h"

namespace kestrune::testing {

using SeenEvent = std::tuple<InstallStep, InstallStatus, std::string>;

// Everything one stream produced: its events and the error it ended with.
struct DrainedStream {
    std::vector<InstallEvent> events;
    std::optional<InstallError> error;

    std::vector<SeenEvent> seen() const {
        std::vector<SeenEvent> out;
        for (const auto& event : events) {
            out.emplace_back(event.step, event.status, event.message);
        }
        return out;
    }
    // The events of one step, in order.
    std::vector<SeenEvent> seen(InstallStep step) const {
        std::vector<SeenEvent> out;
        for (const auto& entry : seen()) {
            if (std::get<0>(entry) == step) {
                out.push_back(entry);
            }
        }
        return out;
    }
};

inline DrainedStream drain(InstallEventStream stream) {
    DrainedStream drained;
    try {
        // Events read before a throw stay in the result.
        while (auto event = stream.next()) {
            drained.events.push_back(std::move(*event));
        }
    } catch (const InstallError& error) {
        drained.error = error;
    }
    return drained;
}

}  // namespace kestrune::testing
