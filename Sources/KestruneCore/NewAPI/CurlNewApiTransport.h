#pragma once
#include <memory>

#include "NewAPI/NewApiTransport.h"

namespace kestrune {

class HttpClient;

// The account-service transport over libcurl. One HttpClient per transport: its connections and in-memory
// cookies belong to one account client. Redirects are not followed.
class CurlNewApiTransport final : public NewApiTransport {
public:
    // Without a client, a new one of its own.
    explicit CurlNewApiTransport(std::shared_ptr<HttpClient> client = nullptr);

    // A URL that does not parse as an absolute http(s)-style URL throws NewApiError::client with
    // "invalid url: " and the URL; a failed transfer throws HttpError. A stop of the caller's cancellation
    // does not cut a request short: it ends with its answer, its error or the time-out. A body longer than
    // NewApiConstants::maxResponseBodyBytes stops the transfer there and comes back `truncated`.
    NewApiHttpResponse send(const NewApiHttpRequest& request, double timeoutSeconds) override;

private:
    std::shared_ptr<HttpClient> client_;
};

}  // namespace kestrune
