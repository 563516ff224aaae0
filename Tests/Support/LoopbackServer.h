#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::testing {

using LoopbackHeaders = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct LoopbackRequest {
    std::string method;
    std::string target;                // as on the request line
    std::string path;                  // the target before '?', still percent-encoded
    std::optional<std::string> query;  // after '?', still percent-encoded
    // Sorted by name: the server library does not keep the order of the wire. Check order on the client.
    LoopbackHeaders headers;
    std::string body;

    // The first value of the header, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackResponse {
    LoopbackResponse(int status = 200, std::string body = {}, LoopbackHeaders headers = {})
        : status(status), headers(std::move(headers)), body(std::move(body)) {}

    int status;
    LoopbackHeaders headers;
    std::string body;
    // Waited before answering; stop() (and so the destructor) cuts it short.
    std::chrono::milliseconds delay{0};
    // Announce this many bytes, send `body`, then drop the connection: a transfer that breaks halfway.
    std::optional<std::size_t> declaredLength;

    // Send `body` over and over until this many bytes went out, made as they are sent (a body larger than
    // the test wants to hold).
    std::optional<std::size_t> repeatedLength;
    // Counts the body bytes the connection took, when set.
    std::shared_ptr<std::atomic<std::size_t>> sentBytes;

    LoopbackResponse delayedBy(std::chrono::milliseconds wait) const {
        LoopbackResponse copy = *this;
        copy.delay = wait;
        return copy;
    }
    LoopbackResponse repeatedTo(std::size_t length,
                                std::shared_ptr<std::atomic<std::size_t>> sent = nullptr) const {
        LoopbackResponse copy = *this;
        copy.repeatedLength = length;
        copy.sentBytes = std::move(sent);
        return copy;
    }
    LoopbackResponse brokenAfterBody(std::size_t announcedLength) const {
        LoopbackResponse copy = *this;
        copy.declaredLength = announcedLength;
        return copy;
    }
};

using LoopbackHandler = std::function<LoopbackResponse(const LoopbackRequest&)>;

// An HTTP(S) server on 127.0.0.1 with a free port, listening once constructed. Routes are exact method and
// path (the query is not part of it); HEAD falls back to the GET route; anything else gets 404. Every request
// is recorded before its handler runs. Thread-safe.
class LoopbackServer {
public:
    enum class Scheme { http, https };

    // https: a fresh key and a self-signed certificate for 127.0.0.1, whose PEM file certificatePath() names.
    explicit LoopbackServer(Scheme scheme = Scheme::http);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void route(std::string method, std::string path, LoopbackHandler handler);
    void route(std::string method, std::string path, LoopbackResponse response);

    int port() const;
    std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path
    const std::string& certificatePath() const;    // empty for http

    std::vector<LoopbackRequest> requests() const;
    // True once at least `count` requests were received; false after `timeout`.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Releases every pending delay and stops listening. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrune::testing
