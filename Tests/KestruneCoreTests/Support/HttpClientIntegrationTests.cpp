/*
 * Drives HttpClient against local servers to check what it puts on the wire and what it reports
 * back: caller headers and body as sent, statuses, per-client cookies, redirects, body caps,
 * transfer and validation errors, cancellation through a stop token, downloads that replace a file
 * only on full success, and TLS verification. Most tests route a LoopbackServer and then inspect
 * the requests it recorded. The header-order test uses RawRequestCapture instead: a one-shot
 * socket listener whose worker thread hands the exact request bytes to the test through a promise.
 * Tests are table-driven, and SCOPED_TRACE names each case in failure output.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/Cancellation.h"
#include "Support/Http.h"
#include "Support/LoopbackServer.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

using kestrune::testing::LoopbackResponse;
using kestrune::testing::LoopbackServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Upper bound for waits that should end almost at once; it is reached only when something hangs,
// and is shared by RawRequestCapture::request and the cancellation tests.
constexpr auto kGenerous = std::chrono::seconds(30);

// Only the URL is set; method, headers, body, caps and time-out keep HttpRequest's defaults until
// a test overrides them.
HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// ASCII-only lowering: bytes outside A–Z, including UTF-8 lead and trail bytes, pass through
// unchanged, which is enough for comparing header names without regard to case.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// A port on which nothing listens: bound once to learn a free number, then released.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port stays 0 from the value-initialisation, so bind lets the kernel choose a free port
    // and getsockname then reads back the number it picked; a failure here is recorded but the
    // function still returns.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(fd);
    return ntohs(address.sin_port);
}

// What arrived on the wire, split. The server library sorts headers, so order and libcurl's own additions
// are checked on these bytes instead.
struct WireRequest {
    // The first line of the head, for example "POST /p?q=a%20b HTTP/1.1".
    std::string requestLine;
    // Kept in wire order, with duplicates and empty values preserved.
    std::vector<HttpHeader> headers;
    std::string body;

    // Returns every value whose name matches without regard to case, in wire order; a missing
    // header gives an empty vector rather than a failure.
    std::vector<std::string> valuesOf(std::string_view name) const {
        std::vector<std::string> values;
        for (const auto& header : headers) {
            if (lower(header.name) == lower(std::string(name))) {
                values.push_back(header.value);
            }
        }
        return values;
    }
};

// Accepts one connection, keeps the request bytes exactly as sent and answers a fixed 200.
class RawRequestCapture {
public:
    // Binds to a kernel-chosen loopback port with a backlog of one and creates the wake pipe; if
    // any step fails it throws before a thread exists.
    RawRequestCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(wake_, O_CLOEXEC) != 0) {
            throw std::runtime_error("raw listener setup failed");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because serve() polls listener_ and wake_[0], which must already be valid.
        thread_ = std::thread([this] { captured_.set_value(serve()); });
    }
    // The wake byte ends either poll in serve(), so join returns even when no client ever
    // connected; the descriptors are closed only after join, so the thread never polls a closed
    // one.
    ~RawRequestCapture() {
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    // The target is appended unchanged, so it must start with "/" and may carry an already
    // percent-encoded query.
    std::string url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    // Callable once per capture, since a promise hands out only one future. It waits up to
    // kGenerous for the worker, then splits the raw bytes: the request line up to the first CRLF,
    // each header split at its first colon, and the body as everything after the blank line.
    WireRequest request() {
        auto future = captured_.get_future();
        EXPECT_EQ(future.wait_for(kGenerous), std::future_status::ready);
        const std::string raw = future.get();
        WireRequest parsed;
        const auto headerEnd = raw.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            ADD_FAILURE() << "no complete request head";
            return parsed;
        }
        std::string_view head(raw.data(), headerEnd);
        parsed.requestLine = std::string(head.substr(0, head.find("\r\n")));
        // The min guards a head that is only the request line: there the request line has no CRLF
        // after it inside head, and adding 2 would overshoot.
        head.remove_prefix(std::min(head.size(), parsed.requestLine.size() + 2));
        while (!head.empty()) {
            // head stops before the blank line, so the last header has no CRLF of its own; find
            // returns npos and the min clamps it to the rest of head.
            const auto end = std::min(head.find("\r\n"), head.size());
            const std::string_view line = head.substr(0, end);
            const auto colon = line.find(':');
            // Only one leading space is dropped, so "X-Empty:" followed by a space parses to an
            // empty value while any other whitespace stays in the value.
            std::string_view value = line.substr(colon + 1);
            if (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            parsed.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
            head.remove_prefix(std::min(head.size(), end + 2));
        }
        parsed.body = raw.substr(headerEnd + 4);
        return parsed;
    }

private:
    // Reads the head, then as many body bytes as Content-Length announces.
    std::string serve() {
        // The first wait ends on a connection, the wake byte, or 30 s; on a time-out, an error or
        // a wake it returns an empty string without accepting anything.
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(waits, 2, 30000) <= 0 || (waits[1].revents & POLLIN) != 0) {
            return {};
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return {};
        }
        std::string data;
        std::vector<char> buffer(65536);
        for (;;) {
            // The whole buffer is rescanned after each read. Once the head is complete, the
            // announced length decides when to stop; with no Content-Length the length is 0, so
            // reading ends at the head. Example: a blank line found at 100 with Content-Length 7
            // needs at least 100 + 4 + 7 = 111 bytes.
            const auto headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = lower(data.substr(0, headEnd));
                // The leading CRLF anchors the match to the start of a header line, and 17 is the
                // length of that search string; stoul skips the space after the colon.
                const auto at = head.find("\r\ncontent-length:");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
                if (data.size() >= headEnd + 4 + length) {
                    break;
                }
            }
            pollfd readable[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Reading also ends on a time-out, the wake byte, the peer closing or a receive error;
            // the bytes gathered so far are still answered and returned.
            if (::poll(readable, 2, 30000) <= 0 || (readable[1].revents & POLLIN) != 0) {
                break;
            }
            const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            data.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // The request test expects exactly this status and body. Connection: close tells the
        // client not to reuse the socket, and MSG_NOSIGNAL keeps a peer that already left from
        // raising SIGPIPE.
        const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
        return data;
    }

    int listener_ = -1;
    // Pipe ends: serve() polls the read end, and the destructor writes to the write end.
    int wake_[2] = {-1, -1};
    int port_ = 0;
    // Set exactly once, by the worker thread with serve()'s result; request() reads it.
    std::promise<std::string> captured_;
    std::thread thread_;
};

// Each case gets a fresh capture and client. It checks that the percent-encoded target reaches the
// request line unchanged, that apart from the transport's own headers the caller's headers arrive
// exactly (names, values, order, duplicates and empty values), that there is no Expect header,
// that Content-Length is as expected, and that the body bytes arrive intact.
TEST(HttpClientIntegration, SendsExactlyTheCallersHeadersInOrderAndTheBody) {
    // 2 * 1024 * 1024 + 3 = 2097155 bytes. The case that uses it requires that no Expect header
    // goes out even for a body this size.
    const std::string bigBody(2 * 1024 * 1024 + 3, 'b');
    struct Case {
        const char* name;
        std::string method;
        std::vector<HttpHeader> headers;
        std::optional<std::string> body;
        std::string expectedContentLength;  // "" when there must be none
    };
    const Case cases[] = {
        {"POST with a JSON body",
         "POST",
         {{"Accept", "application/json"},
          {"User-Agent", "Kestrune-Test/1"},
          {"Content-Type", "application/json"},
          {"X-Dup", "1"},
          {"X-Empty", ""},
          {"X-Dup", "2"}},
         R"({"a":1})",
         "7"},
        {"POST without a body carries no content type",
         "POST",
         {{"Accept", "application/json"}},
         std::nullopt,
         "0"},
        {"PUT with binary bytes and no content type",
         "PUT",
         {{"X-One", "1"}},
         std::string("x\0y\xff", 4),
         "4"},
        {"a large POST body goes without waiting for 100-continue",
         "POST",
         {},
         bigBody,
         std::to_string(bigBody.size())},
        {"GET has neither body nor length", "GET", {{"B-Second", "2"}, {"A-First", "1"}}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawRequestCapture capture;
        HttpClient client;
        HttpRequest request = get(capture.url("/p?q=a%20b"));
        request.method = c.method;
        request.headers = c.headers;
        request.body = c.body;
        const HttpResponse response = client.perform(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "ok");

        const WireRequest wire = capture.request();
        EXPECT_EQ(wire.requestLine, c.method + " /p?q=a%20b HTTP/1.1");
        std::vector<HttpHeader> callers;
        for (const auto& header : wire.headers) {
            const std::string name = lower(header.name);
            if (name != "host" && name != "content-length" && !(name == "accept" && header.value == "*/*")) {
                callers.push_back(header);
            }
        }
        // HttpHeader equality makes name case, value, order and duplicates all count; the GET case
        // lists B-Second before A-First to show the order is not sorted.
        EXPECT_EQ(callers, c.headers);
        EXPECT_THAT(wire.valuesOf("Expect"), ::testing::IsEmpty());
        const auto lengths = wire.valuesOf("Content-Length");
        // An empty expected string means the header must be absent; otherwise exactly one
        // Content-Length line must carry that value.
        EXPECT_EQ(lengths, c.expectedContentLength.empty()
                               ? std::vector<std::string>{}
                               : std::vector<std::string>{c.expectedContentLength});
        EXPECT_EQ(wire.body, c.body.value_or(""));
    }
}

// One client hits four routes. Each response must carry its status, body and headers, a finalUrl
// equal to the requested URL, and a header() lookup that ignores name case and returns nullopt for
// an absent name.
TEST(HttpClientIntegration, ReportsEveryStatusWithHeadersAndBodyAsReceived) {
    LoopbackServer server;
    struct Case {
        const char* path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/ok", 200, "hello"}, {"/empty", 204, ""}, {"/missing", 404, "not here"}, {"/boom", 503, "down"}};
    for (const auto& c : cases) {
        server.route("GET", c.path, LoopbackResponse(c.status, c.body, {{"X-Custom-Thing", "v1"}}));
    }
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The query keeps "%2B" encoded; finalUrl and the recorded query both expect it unchanged,
        // so the client neither decodes nor re-encodes it.
        const std::string url = server.url(std::string(c.path) + "?q=x%2By");
        const HttpResponse response = client.perform(get(url));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_FALSE(response.truncated);
        EXPECT_EQ(response.finalUrl, url);
        EXPECT_EQ(response.header("x-CUSTOM-thing"), "v1");
        EXPECT_THAT(response.headers, ::testing::Contains(HttpHeader{"X-Custom-Thing", "v1"}));
        EXPECT_EQ(response.header("X-Absent"), std::nullopt);
    }
    const auto received = server.requests();
    // ASSERT stops the test before received[0] is read from a vector that could be empty.
    ASSERT_EQ(received.size(), std::size(cases));
    EXPECT_EQ(received[0].path, "/ok");
    EXPECT_EQ(received[0].query, "q=x%2By");
}

// All 256 byte values, NUL and 0x80–0xFF included, must survive the trip out and, through the echo
// route, back again.
TEST(HttpClientIntegration, CarriesEveryByteValueBothWays) {
    LoopbackServer server;
    server.route("POST", "/echo", [](const testing::LoopbackRequest& request) {
        return LoopbackResponse(200, request.body, {{"Content-Type", "application/octet-stream"}});
    });
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    HttpRequest request = get(server.url("/echo"));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.body = bytes;
    HttpClient client;
    EXPECT_EQ(client.perform(request).body, bytes);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, bytes);
    EXPECT_EQ(server.requests()[0].header("content-type"), "application/octet-stream");
}

// Indices follow the call order: 0 is the login, 1 is first's /me, which must carry the cookie set
// at login, and 2 is second's /me, which starts with an empty jar.
TEST(HttpClientIntegration, KeepsCookiesPerClient) {
    LoopbackServer server;
    server.route("GET", "/login", LoopbackResponse(200, "", {{"Set-Cookie", "session=abc; Path=/"}}));
    server.route("GET", "/me", LoopbackResponse(200, "me"));
    HttpClient first;
    HttpClient second;
    first.perform(get(server.url("/login")));
    first.perform(get(server.url("/me")));
    second.perform(get(server.url("/me")));
    const auto received = server.requests();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].header("Cookie"), "session=abc");
    EXPECT_EQ(received[2].header("Cookie"), std::nullopt);
}

// By default a 302 comes back as is, with its Location and body, and only one request reaches the
// server. With followRedirects the relative "/to" is resolved against the request URL, finalUrl
// names the last URL, and the headers are those of the final answer.
TEST(HttpClientIntegration, FollowsRedirectsOnlyWhenAsked) {
    LoopbackServer server;
    server.route("GET", "/from", LoopbackResponse(302, "moved", {{"Location", "/to"}}));
    server.route("GET", "/to", LoopbackResponse(200, "arrived"));
    HttpClient client;

    const HttpResponse stayed = client.perform(get(server.url("/from")));
    EXPECT_EQ(stayed.status, 302);
    EXPECT_EQ(stayed.header("Location"), "/to");
    EXPECT_EQ(stayed.body, "moved");
    EXPECT_EQ(stayed.finalUrl, server.url("/from"));
    EXPECT_EQ(server.requests().size(), 1u);

    HttpRequest follow = get(server.url("/from"));
    follow.followRedirects = true;
    const HttpResponse moved = client.perform(follow);
    EXPECT_EQ(moved.status, 200);
    EXPECT_EQ(moved.body, "arrived");
    EXPECT_EQ(moved.finalUrl, server.url("/to"));
    EXPECT_EQ(moved.header("Location"), std::nullopt);  // headers of the final answer only
}

// A Location with a non-HTTP scheme, with following turned on, must end in HttpError instead of
// being followed.
TEST(HttpClientIntegration, NeverFollowsARedirectOutOfHttp) {
    LoopbackServer server;
    server.route("GET", "/local", LoopbackResponse(302, "", {{"Location", "file:///etc/passwd"}}));
    HttpRequest request = get(server.url("/local"));
    request.followRedirects = true;
    HttpClient client;
    EXPECT_THROW(client.perform(request), HttpError);
}

// The body cycles a to z, so a cut at the wrong offset shows up in the comparison. A cap equal to
// the length is not a truncation, and a zero cap on an empty body is not one either, so truncated
// means bytes were dropped, not that the cap was reached.
TEST(HttpClientIntegration, CutsTheBodyAtTheCap) {
    std::string body(100000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('a' + i % 26);
    }
    LoopbackServer server;
    server.route("GET", "/big", LoopbackResponse(200, body));
    // The test expects a default LoopbackResponse to be status 200 with an empty body.
    server.route("GET", "/none", LoopbackResponse());
    struct Case {
        const char* name;
        const char* path;
        std::optional<std::size_t> cap;
        std::string expected;
        bool truncated;
    };
    const Case cases[] = {
        {"no cap", "/big", std::nullopt, body, false},
        {"cap equal to the length", "/big", body.size(), body, false},
        {"one byte short", "/big", body.size() - 1, body.substr(0, body.size() - 1), true},
        {"small cap", "/big", 10, body.substr(0, 10), true},
        {"zero cap", "/big", 0, "", true},
        {"zero cap, empty body", "/none", 0, "", false},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(server.url(c.path));
        request.maxBodyBytes = c.cap;
        const HttpResponse response = client.perform(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.size(), c.expected.size());
        // EXPECT_TRUE on the comparison keeps gtest from printing both 100000-byte strings when
        // they differ.
        EXPECT_TRUE(response.body == c.expected);
        EXPECT_EQ(response.truncated, c.truncated);
    }
    // The cut-off connection does not spoil the next request of the same client.
    EXPECT_EQ(client.perform(get(server.url("/big"))).body.size(), body.size());
}

// Every failed transfer must throw HttpError of kind transfer with a nonzero curl code, and what()
// must contain each listed text. The stalled route is delayed 10 minutes against a 0.5 s time-out,
// and the ftp case aims at the HTTP server's own port but must still be refused for its scheme.
TEST(HttpClientIntegration, FailedTransfersThrowWithLibcurlsText) {
    LoopbackServer server;
    server.route("GET", "/stall", LoopbackResponse(200, "late").delayedBy(std::chrono::minutes(10)));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    struct Case {
        const char* name;
        std::string url;
        double timeout;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"server that never answers", server.url("/stall"), 0.5, {"Timeout was reached"}},
        {"refused connection", refused, 30, {"Couldn't connect to server", "127.0.0.1"}},
        {"ftp", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/f", 30, {"Unsupported protocol"}},
        {"file", "file:///etc/hostname", 30, {"Unsupported protocol"}},
        {"malformed URL", "http://[::1/", 30, {"URL"}},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(c.url);
        request.timeoutSeconds = c.timeout;
        try {
            client.perform(request);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::transfer);
            EXPECT_NE(error.curlCode(), 0);
            for (const auto& text : c.texts) {
                EXPECT_THAT(error.what(), HasSubstr(text));
            }
        }
    }
}

// Every case carries the secret in an Authorization header and must fail with invalidRequest
// without the secret appearing in what(). The check at the end that the server saw nothing covers
// all the cases together.
TEST(HttpClientIntegration, RefusesBadRequestsBeforeSendingAndKeepsSecretsOutOfTheText) {
    LoopbackServer server;
    server.route("GET", "/", LoopbackResponse());
    const std::string secret = "sk-secret-value";
    struct Case {
        const char* name;
        HttpRequest request;
    };
    // Builds each case from a request carrying the secret and then applies one change, so each
    // case differs from a valid request in one field only.
    auto with = [&](auto change) {
        HttpRequest request = get(server.url("/"));
        request.headers = {{"Authorization", "Bearer " + secret}};
        change(request);
        return request;
    };
    const Case cases[] = {
        {"zero time-out", with([](HttpRequest& r) { r.timeoutSeconds = 0; })},
        {"negative time-out", with([](HttpRequest& r) { r.timeoutSeconds = -1; })},
        {"NaN time-out", with([](HttpRequest& r) { r.timeoutSeconds = std::nan(""); })},
        {"infinite time-out",
         with([](HttpRequest& r) { r.timeoutSeconds = std::numeric_limits<double>::infinity(); })},
        {"method with a blank", with([](HttpRequest& r) { r.method = "GE T"; })},
        {"empty method", with([](HttpRequest& r) { r.method = ""; })},
        {"header value smuggling a line", with([&](HttpRequest& r) {
             // Here the secret sits inside the offending value itself, so the error text must not
             // quote the rejected value.
             r.headers = {{"X-Token", secret + "\r\nX-Injected: 1"}};
         })},
        {"header name with a colon", with([](HttpRequest& r) {
             r.headers.push_back({"X-A:B", "1"});
         })},
        {"URL with a NUL",
         with([&](HttpRequest& r) { r.url = server.url("/") + std::string(1, '\0') + "x"; })},
        {"empty URL", with([](HttpRequest& r) { r.url.clear(); })},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            client.perform(c.request);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpError::Kind::invalidRequest);
            EXPECT_THAT(error.what(), Not(HasSubstr(secret)));
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

// The request runs on another thread under a CancellationScope bound to the stop token. The 600 s
// time-out means only the stop can end it within kGenerous, and waitForRequests makes sure the
// request is already in flight when the stop is asked for.
TEST(HttpClientIntegration, AStopEndsAStalledRequestWithCancellation) {
    LoopbackServer server;
    server.route("GET", "/stall", LoopbackResponse(200, "late").delayedBy(std::chrono::minutes(10)));
    HttpClient client;
    std::stop_source stop;
    // The lambda maps each outcome to a string instead of throwing, so the main thread can compare
    // it and see the text of any unexpected exception.
    auto outcome = std::async(std::launch::async, [&] {
        CancellationScope scope(stop.get_token());
        HttpRequest request = get(server.url("/stall"));
        request.timeoutSeconds = 600;
        try {
            client.perform(request);
            return std::string("answered");
        } catch (const CancellationError&) {
            return std::string("cancelled");
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
    });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    if (outcome.wait_for(kGenerous) != std::future_status::ready) {
        server.stop();  // lets the request end, so the test fails instead of hanging
        FAIL() << "the stop did not end the request";
    }
    EXPECT_EQ(outcome.get(), "cancelled");

    // Already stopped: nothing goes out.
    CancellationScope scope(stop.get_token());
    // The token is already stopped here, so perform must throw before anything is sent; the server
    // count stays at the one stalled request.
    EXPECT_THROW(client.perform(get(server.url("/stall"))), CancellationError);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Lists direct entries only; the download tests use it to prove that no temporary or partial file
// is left beside the target.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Failed downloads throw HttpError and leave both the old contents and the folder listing
// untouched. A 404 is returned without a throw and still does not touch the file. On success the
// body is not kept in the response, the file holds the payload, and its mode is 0644. A cap equal
// to the payload size is allowed.
TEST(HttpClientIntegration, DownloadReplacesTheTargetOnlyWithACompleteSuccessfulBody) {
    testing::TempHome home;
    const std::string target = home.write("downloads/node.tar.gz", "old contents");
    const std::string folder = home.file("downloads");
    const std::string payload(300000, 'z');
    LoopbackServer server;
    server.route("GET", "/file", LoopbackResponse(200, payload));
    server.route("GET", "/missing", LoopbackResponse(404, "no such file"));
    server.route("GET", "/broken", LoopbackResponse(200, "partial").brokenAfterBody(5000));
    server.route("GET", "/stall", LoopbackResponse(200, "late").delayedBy(std::chrono::minutes(10)));
    HttpClient client;

    struct Failure {
        const char* name;
        std::string path;
        std::optional<std::size_t> cap;
        double timeout;
    };
    const Failure failures[] = {
        {"connection dropped halfway", "/broken", std::nullopt, 30},
        {"body over the cap", "/file", 1000, 30},
        {"time-out", "/stall", std::nullopt, 0.5},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        HttpRequest request = get(server.url(f.path));
        request.maxBodyBytes = f.cap;
        request.timeoutSeconds = f.timeout;
        EXPECT_THROW(client.download(request, target), HttpError);
        EXPECT_EQ(home.read("downloads/node.tar.gz"), "old contents");
        EXPECT_EQ(entriesOf(folder), std::set<std::string>{"node.tar.gz"});
    }

    const HttpResponse missing = client.download(get(server.url("/missing")), target);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(home.read("downloads/node.tar.gz"), "old contents");
    EXPECT_EQ(entriesOf(folder), std::set<std::string>{"node.tar.gz"});

    HttpRequest capped = get(server.url("/file"));
    capped.maxBodyBytes = payload.size();
    const HttpResponse done = client.download(capped, target);
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.body.empty());
    EXPECT_TRUE(home.read("downloads/node.tar.gz") == payload);
    EXPECT_EQ(entriesOf(folder), std::set<std::string>{"node.tar.gz"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

// A directory at the target path makes download throw std::system_error before any request goes
// out, and the directory and its contents stay as they were.
TEST(HttpClientIntegration, DownloadNeverRemovesAFolderInTheWay) {
    testing::TempHome home;
    home.write("downloads/target/keep.txt", "keep");
    LoopbackServer server;
    server.route("GET", "/file", LoopbackResponse(200, "data"));
    HttpClient client;
    EXPECT_THROW(client.download(get(server.url("/file")), home.file("downloads/target")), std::system_error);
    EXPECT_EQ(home.read("downloads/target/keep.txt"), "keep");
    EXPECT_EQ(entriesOf(home.file("downloads")), std::set<std::string>{"target"});
    EXPECT_TRUE(server.requests().empty());

    // A missing folder is the caller's to create.
    EXPECT_THROW(client.download(get(server.url("/file")), home.file("absent/file")), std::system_error);
    EXPECT_FALSE(home.exists("absent"));
}

// The .keep file makes the folder exist; after a stop mid-transfer it must be the only entry left,
// so no partial or temporary file remains.
TEST(HttpClientIntegration, DownloadStoppedHalfwayLeavesNothingBehind) {
    testing::TempHome home;
    home.write("downloads/.keep", "");
    const std::string target = home.file("downloads/file.bin");
    LoopbackServer server;
    server.route("GET", "/stall", LoopbackResponse(200, "late").delayedBy(std::chrono::minutes(10)));
    HttpClient client;
    std::stop_source stop;
    auto outcome = std::async(std::launch::async, [&] {
        CancellationScope scope(stop.get_token());
        HttpRequest request = get(server.url("/stall"));
        request.timeoutSeconds = 600;
        try {
            client.download(request, target);
            return false;
        } catch (const CancellationError&) {
            return true;
        }
    });
    ASSERT_TRUE(server.waitForRequests(1));
    stop.request_stop();
    if (outcome.wait_for(kGenerous) != std::future_status::ready) {
        server.stop();  // lets the request end, so the test fails instead of hanging
        FAIL() << "the stop did not end the request";
    }
    EXPECT_TRUE(outcome.get());
    EXPECT_EQ(entriesOf(home.file("downloads")), std::set<std::string>{".keep"});
}

// The server's own certificate given as caFile lets the request succeed. Without it the
// self-signed certificate is rejected, and TLS to a plain HTTP port fails too; only the trusted
// request is ever recorded by the secure server.
TEST(HttpClientIntegration, VerifiesTlsAgainstTheGivenTrustAnchors) {
    LoopbackServer secure(LoopbackServer::Scheme::https);
    secure.route("GET", "/hello", LoopbackResponse(200, "secret hello"));
    LoopbackServer plain;
    plain.route("GET", "/hello", LoopbackResponse(200, "plain hello"));
    HttpClient client;

    HttpRequest trusted = get(secure.url("/hello"));
    trusted.caFile = secure.certificatePath();
    const HttpResponse response = client.perform(trusted);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secret hello");

    struct Case {
        const char* name;
        HttpRequest request;
    };
    HttpRequest untrusted = get(secure.url("/hello"));
    HttpRequest tlsToPlain = get("https://127.0.0.1:" + std::to_string(plain.port()) + "/hello");
    tlsToPlain.caFile = secure.certificatePath();
    const Case cases[] = {{"self-signed certificate not trusted", untrusted},
                          {"https to a plain port", tlsToPlain}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(client.perform(c.request), HttpError);
    }
    EXPECT_EQ(secure.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrune
