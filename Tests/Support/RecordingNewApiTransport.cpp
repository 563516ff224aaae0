/*
 * Implements the scripted transport. answer() and fail() wrap their result in a step that then()
 * queues. send() records each request, takes the oldest step and runs it. One mutex guards both
 * the queue and the record, so sent() and pending() return consistent copies while other threads
 * send.
 */
#include "Support/RecordingNewApiTransport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace kestrune::testing {

RecordingNewApiTransport& RecordingNewApiTransport::answer(int status, std::string body) {
    // The body is moved into the step once and copied into the response when the step runs.
    return then([status, body = std::move(body)](const NewApiHttpRequest&) {
        return NewApiHttpResponse{status, body};
    });
}

RecordingNewApiTransport& RecordingNewApiTransport::then(
    std::function<NewApiHttpResponse(const NewApiHttpRequest&)> step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    return *this;
}

NewApiHttpResponse RecordingNewApiTransport::send(const NewApiHttpRequest& request, double timeoutSeconds) {
    std::function<NewApiHttpResponse(const NewApiHttpRequest&)> step;
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the queue is checked, so sent() also shows a request that
        // found no step.
        sent_.push_back({request, timeoutSeconds});
        if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.pop_front();
        }
    }
    if (!step) {
        // ADD_FAILURE marks the test failed without leaving the function; the throw then stops the
        // caller from going on without a response.
        ADD_FAILURE() << "unscripted request " << request.method << " " << request.url;
        throw std::logic_error("unscripted request " + request.method + " " + request.url);
    }
    // The step runs after the lock is released, so a step may call sent(), pending() or then() on
    // this transport without deadlocking.
    return step(request);
}

std::vector<RecordingNewApiTransport::Sent> RecordingNewApiTransport::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::size_t RecordingNewApiTransport::pending() const {
    std::lock_guard lock(mutex_);
    return steps_.size();
}

}  // namespace kestrune::testing
