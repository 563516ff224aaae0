#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

struct NewApiHttpHeader {
    std::string name;
    std::string value;

    bool operator==(const NewApiHttpHeader&) const = default;
};

struct NewApiHttpRequest {
    std::string method;                     // "GET" or "POST"
    std::string url;                        // absolute
    std::vector<NewApiHttpHeader> headers;  // sent in this order
    std::optional<std::string> body;        // bytes; absent: no body at all

    // The value of the first header whose name equals `name` without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const NewApiHttpRequest&) const = default;
};

struct NewApiHttpResponse {
    int status = 0;          // 0 when the answer did not come over HTTP
    std::string body;        // bytes
    bool truncated = false;  // the body was longer than the transport reads; `body` holds its head

    bool operator==(const NewApiHttpResponse&) const = default;
};

// Sends one request to the account service. Every answer is reported whatever its status; it throws only
// when no answer arrived or the request cannot be formed. Each client has a transport of its own.
class NewApiTransport {
public:
    virtual ~NewApiTransport() = default;
    virtual NewApiHttpResponse send(const NewApiHttpRequest& request, double timeoutSeconds) = 0;
};

}  // namespace kestrune
