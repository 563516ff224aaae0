#pragma once
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "NewAPI/NewApiTransport.h"

namespace kestrune::testing {

// A scripted account-service transport: answers the requests with its queued steps in order and records
// every request with its time-out. A request beyond the script fails the test and throws.
//
//     auto transport = std::make_shared<RecordingNewApiTransport>();
//     transport->answer(200, R"({"success":true,"data":{"id":1}})").fail(HttpError(...));
class RecordingNewApiTransport final : public NewApiTransport {
public:
    struct Sent {
        NewApiHttpRequest request;
        double timeoutSeconds = 0;
    };

    RecordingNewApiTransport& answer(int status, std::string body = {});
    template <typename Error>
    RecordingNewApiTransport& fail(Error error) {
        return then([error](const NewApiHttpRequest&) -> NewApiHttpResponse { throw error; });
    }
    RecordingNewApiTransport& then(std::function<NewApiHttpResponse(const NewApiHttpRequest&)> step);

    NewApiHttpResponse send(const NewApiHttpRequest& request, double timeoutSeconds) override;

    std::vector<Sent> sent() const;
    std::size_t pending() const;  // scripted steps not yet used

private:
    mutable std::mutex mutex_;
    std::deque<std::function<NewApiHttpResponse(const NewApiHttpRequest&)>> steps_;
    std::vector<Sent> sent_;
};

}  // namespace kestrune::testing
