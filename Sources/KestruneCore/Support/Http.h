#pragma once
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// The value of the first header whose name equals `name` without regard to ASCII case.
std::optional<std::string> findHttpHeader(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;  // sent in this order; nothing implicit beyond Host, Accept, length
    std::optional<std::string> body;  // std::nullopt: no body, and no form Content-Type either
    double timeoutSeconds = 30;       // the whole transfer; finite and above zero
    bool followRedirects = false;
    // perform(): a longer body is cut here and `truncated` set. download(): a longer body fails.
    std::optional<std::size_t> maxBodyBytes;
    // PEM trust anchors used in place of the system store (a test server's self-signed certificate).
    std::optional<std::string> caFile;

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
};

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;  // of the final response, in received order, names as received
    std::string body;                 // empty for download()
    std::string finalUrl;
    bool truncated = false;

    std::optional<std::string> header(std::string_view name) const { return findHttpHeader(headers, name); }
};

// what() is libcurl's description of the failure followed by the detail libcurl gave. Never carries
// request headers or bodies.
class HttpError : public std::exception {
public:
    enum class Kind {
        invalidRequest,  // refused before anything was sent
        transfer,        // libcurl failed the transfer
    };

    HttpError(Kind kind, std::string message, int curlCode = 0);

    Kind kind() const noexcept { return kind_; }
    int curlCode() const noexcept { return curlCode_; }  // a CURLcode; 0 for invalidRequest
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
    int curlCode_;
};

// One libcurl handle: requests of one client run one at a time, share its connections and its in-memory
// cookies; another client shares nothing. Only http and https, TLS verified. A stop of the ambient stop
// token ends a running request with CancellationError.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any status is an answer; only a failed transfer throws HttpError.
    HttpResponse perform(const HttpRequest& request);

    // Streams the body into a temporary file beside `path` and renames it over `path` when the final status
    // is 2xx. Otherwise, and on every failure, `path` is left as it was and the temporary file is removed.
    // The folder of `path` must exist; a folder at `path` is never replaced. File failures throw
    // std::system_error.
    HttpResponse download(const HttpRequest& request, const std::string& path);

private:
    struct Handle;  // keeps libcurl's headers out of this one
    std::mutex mutex_;
    std::unique_ptr<Handle> handle_;
};

}  // namespace kestrune
