/*
 * Integration tests for CurlNewApiTransport against a loopback FakeRelay, some of them through
 * NewApiClient by way of NewApiClientTestAccess. They check the request as it reaches the relay:
 * the target with its encoded query, the exact body bytes, and which headers are present. They
 * also check that every status comes back as a response, the response-size cap and truncated flag,
 * clipped and redacted error messages, that redirects are not followed, failures without an answer
 * and their time bounds, cancellation, cookies kept per transport, and a whole account session.
 */
#include "NewAPI/CurlNewApiTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "Support/Cancellation.h"
#include "Support/FakeRelay.h"
#include "Support/Http.h"
#include "Support/NewApiClientTestAccess.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Access = NewApiClientTestAccess;
using testing::FakeRelay;
using testing::LoopbackResponse;

// A GET carries no body.
NewApiHttpRequest get(const std::string& url, std::vector<NewApiHttpHeader> headers = {}) {
    return NewApiHttpRequest{"GET", url, std::move(headers), std::nullopt};
}

// Content-Type is appended after the caller's headers; the body is the canonical JSON text of
// body.
NewApiHttpRequest post(const std::string& url, const JSONValue& body,
                       std::vector<NewApiHttpHeader> headers = {}) {
    headers.push_back({"Content-Type", "application/json"});
    return NewApiHttpRequest{"POST", url, std::move(headers), PythonJSON::dumpsCanonical(body)};
}

JSONValue parse(const NewApiHttpResponse& response) {
    return PythonJSON::parseBytes(response.body);
}

// Reads value[outer][inner] as a string, giving "" when either level is missing or not a string,
// so an assertion fails by mismatch rather than by dereferencing null.
std::string stringAt(const JSONValue& value, std::string_view outer, std::string_view inner) {
    const JSONValue* member = value[outer];
    const JSONValue* field = member != nullptr ? (*member)[inner] : nullptr;
    return field != nullptr && field->stringValue() != nullptr ? *field->stringValue() : std::string();
}

// Reserving up front avoids repeated growth when building pages of over a million characters.
std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// Runs function and expects a NewApiError of kind client, returning its message. If nothing is
// thrown it records a failure and returns "". Other exception types are not caught.
template <typename Function>
std::string clientErrorOf(Function&& function) {
    try {
        function();
    } catch (const NewApiError& error) {
        EXPECT_EQ(error.kind(), NewApiError::Kind::client);
        return error.message();
    }
    ADD_FAILURE() << "no NewApiError";
    return {};
}

TEST(CurlNewApiTransport, DeliversThePipelineRequestAsBuilt) {
    FakeRelay relay;
    relay.respond("POST", "/api/installer/verification",
                  LoopbackResponse(200, R"({"success":true,"data":{"ok":1}})"));
    // An origin with a trailing slash joined to a path without a leading one must yield a single
    // slash in the target.
    NewApiClient client(relay.origin() + "/", std::make_shared<CurlNewApiTransport>(), 10);
    // The signed-in public id is what arrives as New-API-User.
    Access::signIn(client, "pub-7");
    Access::Call call;
    call.method = "POST";
    call.path = "api/installer/verification";
    call.payload = PythonJSON::parse(R"({"email":"李@example.com","n":1.50})");
    // In the query a space becomes "+" and a literal "+" becomes "%2B"; an item with no value is
    // left out, as the expected target shows.
    call.query = NewApiClient::QueryItems{{"turnstile", "a b+c"}, {"skip", std::nullopt}};
    call.requireSession = true;
    call.bearer = "sk-abc";

    EXPECT_EQ(Access::request(client, call), PythonJSON::parse(R"({"ok":1})"));

    const auto received = relay.requests();
    ASSERT_EQ(received.size(), 1u);
    const auto& request = received[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/installer/verification?turnstile=a+b%2Bc");
    // The body bytes match the payload text exactly, including the non-ASCII address and the
    // number written as 1.50.
    EXPECT_EQ(request.body, R"({"email":"李@example.com","n":1.50})");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent").value_or("").rfind("Kestrune/", 0), 0u);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("New-API-User"), "pub-7");
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-abc");
    // No cookie was set by the relay, and the transport adds no Expect header.
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
}

// Header names are compared without case: the later "x-trace" replaces "X-Trace", and the caller's
// Accept wins.
TEST(CurlNewApiTransport, LetsALaterHeaderReplaceAnEarlierOne) {
    FakeRelay relay;
    CurlNewApiTransport transport;
    transport.send(
        get(relay.origin() + "/api/status", {{"X-Trace", "1"}, {"Accept", "a/b"}, {"x-trace", "2"}}), 10);
    const auto received = relay.requests();
    ASSERT_EQ(received.size(), 1u);
    int traces = 0;
    // Counts both spellings so that two headers sent on the wire would fail.
    for (const auto& [name, value] : received[0].headers) {
        traces += name == "X-Trace" || name == "x-trace" ? 1 : 0;
    }
    EXPECT_EQ(traces, 1);
    EXPECT_EQ(received[0].header("X-Trace"), "2");
    EXPECT_EQ(received[0].header("Accept"), "a/b");
}

// The transport returns 401, 503 and 404 as responses rather than errors, and keeps body bytes
// raw, including 0xFF.
TEST(CurlNewApiTransport, ReportsEveryStatusAsAnAnswer) {
    FakeRelay relay;
    relay.respond("GET", "/api/status", LoopbackResponse(503, "busy \xFF"));
    CurlNewApiTransport transport;
    struct Case {
        std::string path;
        int status;
    };
    for (const auto& [path, status] :
         {Case{"/api/token/", 401}, Case{"/api/status", 503}, Case{"/nowhere", 404}}) {
        SCOPED_TRACE(path);
        const auto response = transport.send(get(relay.origin() + path), 10);
        EXPECT_EQ(response.status, status);
        EXPECT_FALSE(response.body.empty());
    }
    EXPECT_EQ(transport.send(get(relay.origin() + "/api/status"), 10).body, "busy \xFF");

    NewApiClient client(relay.origin(), std::make_shared<CurlNewApiTransport>(), 10);
    Access::Call call;
    call.path = "/api/status";
    // The client turns a non-success status into a client error, replacing the invalid byte with
    // U+FFFD (EF BF BD).
    EXPECT_EQ(clientErrorOf([&] { Access::request(client, call); }), "busy \xEF\xBF\xBD");
    call.path = "/api/token/";
    // A 401 maps to a fixed unauthorized message instead of the body.
    EXPECT_EQ(clientErrorOf([&] { Access::request(client, call); }),
              "Unauthorized: no valid session for this request.");
}

// A service that sends without end must not make the client hold more than the cap: the transfer stops
// there, and the client fails with its fixed text instead of reading a head as the whole answer.
TEST(CurlNewApiTransport, StopsReadingAnAnswerAtTheCap) {
    FakeRelay relay;
    constexpr std::size_t cap = NewApiConstants::maxResponseBodyBytes;
    // The relay adds the bytes it actually wrote, so the test can see how much it was allowed to
    // send.
    const auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    relay.respond("GET", "/api/status", LoopbackResponse(500, "error page ").repeatedTo(64 * cap, sent));
    relay.respond("GET", "/api/token/", LoopbackResponse(200, "x").repeatedTo(cap));
    relay.respond("GET", "/v1/models", LoopbackResponse(200, "x").repeatedTo(cap + 1));

    CurlNewApiTransport transport;
    // A body of exactly cap bytes arrives whole and untruncated; one of cap + 1 is held at cap and
    // flagged as truncated.
    const auto atCap = transport.send(get(relay.origin() + "/api/token/"), 30);
    EXPECT_EQ(atCap.body.size(), cap);
    EXPECT_FALSE(atCap.truncated);
    const auto overCap = transport.send(get(relay.origin() + "/v1/models"), 30);
    EXPECT_EQ(overCap.body.size(), cap);
    EXPECT_TRUE(overCap.truncated);

    NewApiClient client(relay.origin(), std::make_shared<CurlNewApiTransport>(), 30);
    Access::Call call;
    call.path = "/api/status";
    // A truncated body makes the client fail with responseTooLarge, whatever the status.
    EXPECT_EQ(clientErrorOf([&] { Access::request(client, call); }), NewApiErrorMessages::responseTooLarge);
    // What the server got rid of is the cap plus what the sockets buffer, far from the 512 MiB it offered.
    EXPECT_LT(sent->load(), 4 * cap);
}

// An error page becomes a message of at most 2,000 characters, cut between characters after the secrets
// are gone, so a cut can leave no head of a secret behind.
TEST(CurlNewApiTransport, ClipsAMessageFromALongErrorPage) {
    FakeRelay relay;
    // 1995 filler characters plus " sk-[" or " [RED" add up to 2000, so each cut lands inside
    // redacted text, not inside the original secret.
    const std::string head(1995, 'x');
    struct Case {
        const char* name;
        std::string page;
        std::string expected;
    };
    // The limit counts user-perceived characters. 600,000 repeats of two Chinese characters keep
    // 1000 repeats, i.e. 2000 characters. The three-code-point emoji sequence keeps 2000 whole
    // sequences. Exactly 2000 "é" pass with no suffix.
    const Case cases[] = {
        {"plain text page, Chinese", repeat("错误", 600000), repeat("错误", 1000) + "…（已截断）"},
        {"a key at the cut", head + " sk-abcdefghijklmnop", head + " sk-[" + "…（已截断）"},
        {"a secret at the cut", head + " hunter2 and more", head + " [RED" + "…（已截断）"},
        {"emoji are not halved", repeat("\U0001F468\u200D\U0001F469", 3000),
         repeat("\U0001F468\u200D\U0001F469", 2000) + "…（已截断）"},
        {"exactly 2,000 characters stay", repeat("é", 2000), repeat("é", 2000)},
    };
    NewApiClient client(relay.origin(), std::make_shared<CurlNewApiTransport>(), 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is sent as the message of a failed JSON answer, and the route is re-registered
        // for each case.
        relay.respond("GET", "/api/status",
                      LoopbackResponse(200, R"({"success":false,"message":)" +
                                                PythonJSON::dumpsCanonical(JSONValue::string(c.page)) + "}"));
        Access::Call call;
        call.path = "/api/status";
        // The caller's secrets are redacted alongside the sk- keys.
        call.secrets = {"hunter2"};
        EXPECT_EQ(clientErrorOf([&] { Access::request(client, call); }), c.expected);
    }
}

TEST(CurlNewApiTransport, FollowsNoRedirect) {
    FakeRelay relay;
    relay.respond("GET", "/api/status",
                  LoopbackResponse(302, "", {{"Location", relay.origin() + "/v1/models"}}));
    NewApiClient client(relay.origin(), std::make_shared<CurlNewApiTransport>(), 10);
    Access::Call call;
    call.path = "/api/status";
    // The 302 is reported as an error naming the path, and the relay sees only one request, so
    // Location was not followed.
    EXPECT_EQ(clientErrorOf([&] { Access::request(client, call); }), "HTTP 302 from /api/status");
    EXPECT_EQ(relay.requests().size(), 1u);
}

TEST(CurlNewApiTransport, FailsWithoutAnAnswer) {
    FakeRelay relay;
    relay.delay("GET", "/api/status", 30s);
    std::string refusedOrigin;
    {
        testing::LoopbackServer closed;
        refusedOrigin = closed.url("");
    }
    struct Case {
        const char* name;
        std::string origin;
        double timeout;
        std::string expectedStart;
    };
    // Each message starts with the path and the failure text. The invalid URL is echoed with the
    // secret ABC-123 redacted. The time-out case allows 0.3 seconds against a 30-second delay.
    const Case cases[] = {
        {"time-out", relay.origin(), 0.3, "NewAPI request failed for /api/status: Timeout was reached"},
        {"refused port", refusedOrigin, 10,
         "NewAPI request failed for /api/status: Couldn't connect to server"},
        {"invalid URL", "http://exa mple.test/code=ABC-123", 10,
         "NewAPI request failed for /api/status: invalid url: http://exa "
         "mple.test/code=[REDACTED]/api/status"},
        {"no host", "relay", 10, "NewAPI request failed for /api/status: invalid url: relay/api/status"},
        {"unsupported scheme", "ftp://127.0.0.1:9", 10,
         "NewAPI request failed for /api/status: Unsupported protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NewApiClient client(c.origin, std::make_shared<CurlNewApiTransport>(), c.timeout);
        Access::Call call;
        call.path = "/api/status";
        call.secrets = {"ABC-123"};
        const auto started = std::chrono::steady_clock::now();
        const std::string message = clientErrorOf([&] { Access::request(client, call); });
        EXPECT_EQ(message.rfind(c.expectedStart, 0), 0u) << message;
        // Every failure must come back within 10 seconds, so the 0.3-second time-out is honoured.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
}

TEST(CurlNewApiTransport, LetsARequestInFlightFinishWhenCancelled) {
    FakeRelay relay;
    relay.delay("GET", "/api/status", 300ms);
    StopSource stop;
    // The stop is requested before the send, yet the delayed request still completes with 200.
    stop.request_stop();
    const CancellationScope scope(stop.get_token());
    CurlNewApiTransport transport;
    EXPECT_EQ(transport.send(get(relay.origin() + "/api/status"), 10).status, 200);
}

TEST(CurlNewApiTransport, KeepsCookiesPerClient) {
    FakeRelay relay;
    const std::string publicId = relay.addAccount("alice", "pw-123456");
    CurlNewApiTransport first;
    CurlNewApiTransport second;
    const JSONValue login = JSONValue::object({{"username", JSONValue::string("alice")},
                                               {"password", JSONValue::string("pw-123456")},
                                               {"risk_envelope", relay.sealEnvelope(R"({"device":{}})")}});
    const auto signedIn = first.send(post(relay.origin() + "/api/installer/login", login), 10);
    ASSERT_EQ(signedIn.status, 200);
    EXPECT_EQ(stringAt(parse(signedIn), "data", "public_id"), publicId);
    EXPECT_EQ(relay.openRiskEnvelope(relay.requests("/api/installer/login").at(0)), R"({"device":{}})");

    const std::vector<NewApiHttpHeader> user{{"New-API-User", publicId}};
    // Only the transport that logged in carries the cookie, and the session needs both cookie and
    // New-API-User, so the other two requests get 401.
    EXPECT_EQ(first.send(get(relay.origin() + "/api/token/", user), 10).status, 200);
    EXPECT_EQ(second.send(get(relay.origin() + "/api/token/", user), 10).status, 401);
    EXPECT_EQ(first.send(get(relay.origin() + "/api/token/"), 10).status, 401);
    const auto tokenRequests = relay.requests("/api/token/");
    ASSERT_EQ(tokenRequests.size(), 3u);
    EXPECT_NE(tokenRequests[0].header("Cookie"), std::nullopt);
    EXPECT_EQ(tokenRequests[1].header("Cookie"), std::nullopt);
}

// The relay's account model, end to end, as the account operations will use it.
TEST(CurlNewApiTransport, CarriesAWholeAccountSession) {
    FakeRelay relay;
    // The status data /api/status must echo back inside its success wrapper.
    relay.setStatusData(PythonJSON::parse(R"({"email_verification":true})"));
    // The redeem code is worth 500 quota, used by the top-up step.
    relay.addRedeemCode("CODE-1", 500);
    CurlNewApiTransport transport;
    const auto send = [&](const NewApiHttpRequest& request) { return parse(transport.send(request, 10)); };
    const auto at = [&](std::string_view path) { return relay.origin() + std::string(path); };
    const auto object = [](std::string_view key, std::string value) {
        return JSONValue::object({{std::string(key), JSONValue::string(std::move(value))}});
    };

    EXPECT_EQ(send(get(at("/api/status"))), PythonJSON::parse(R"({"success":true,"message":"","data":{
        "email_verification":true}})"));
    EXPECT_EQ(send(post(at("/api/installer/verification"), object("email", "bob@example.com")))["success"]
                  ->boolValue(),
              true);
    // The relay exposes the code it issued for this address.
    const auto code = relay.verificationCode("bob@example.com");
    ASSERT_TRUE(code);

    // Registration starts without an envelope and with a wrong code; each retry fixes one of them.
    JSONValue::Object registration{{"username", JSONValue::string("bob")},
                                   {"password", JSONValue::string("secret-pw")},
                                   {"email", JSONValue::string("bob@example.com")},
                                   {"verification_code", JSONValue::string("000000")}};
    const auto registerAccount = [&] {
        return send(post(at("/api/installer/register"), JSONValue::object(registration)));
    };
    EXPECT_EQ(registerAccount()["success"]->boolValue(), false);  // no envelope
    registration["risk_envelope"] = relay.sealEnvelope("{}");
    EXPECT_EQ(registerAccount()["success"]->boolValue(), false);  // wrong code
    registration["verification_code"] = JSONValue::string(*code);
    const JSONValue registered = registerAccount();
    ASSERT_EQ(registered["success"]->boolValue(), true);
    const std::string publicId = stringAt(registered, "data", "public_id");
    EXPECT_EQ(stringAt(registered, "data", "username"), "bob");
    const std::vector<NewApiHttpHeader> user{{"New-API-User", publicId}};

    // A first redeem adds 500; a second is rejected, and the quota stays at 500.
    EXPECT_EQ(*send(post(at("/api/user/topup"), object("key", "CODE-1"), user))["data"],
              JSONValue::integer(500));
    EXPECT_EQ(*send(post(at("/api/user/topup"), object("key", "CODE-1"), user))["message"],
              JSONValue::string("Invalid redeem code: CODE-1"));
    EXPECT_EQ(relay.account(publicId)->quota, 500);

    const JSONValue created = send(post(at("/api/token/"), object("name", "Kestrune"), user));
    const auto tokenId = (*created["data"])["id"]->pythonInt();
    ASSERT_TRUE(tokenId);
    const JSONValue listed = send(get(at("/api/token/"), user));
    const JSONValue::Array& items = *(*listed["data"])["items"]->arrayValue();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(*items[0]["name"], JSONValue::string("Kestrune"));
    EXPECT_EQ(*items[0]["status"], JSONValue::integer(1));
    // The key is revealed by a POST without a body.
    const JSONValue revealed = send(
        NewApiHttpRequest{"POST", at("/api/token/" + std::to_string(*tokenId) + "/key"), user, std::nullopt});
    const std::string key = "sk-" + stringAt(revealed, "data", "key");
    // "sk-" plus the revealed key must total 51 characters.
    ASSERT_EQ(key.size(), 51u);

    const std::vector<NewApiHttpHeader> bearer{{"Authorization", "Bearer " + key}};
    const JSONValue models = send(get(at("/v1/models"), bearer));
    EXPECT_EQ(*(*models["data"]->arrayValue())[0]["id"], JSONValue::string("gpt-4o"));
    // A wrong bearer is refused, and the fingerprint route needs the bearer.
    EXPECT_EQ(transport.send(get(at("/v1/models"), {{"Authorization", "Bearer sk-wrong"}}), 10).status, 401);
    const JSONValue envelope = JSONValue::object({{"risk_envelope", relay.sealEnvelope("{}")}});
    EXPECT_EQ(transport.send(post(at("/api/installer/fingerprint"), envelope, bearer), 10).status, 200);
    EXPECT_EQ(transport.send(post(at("/api/installer/fingerprint"), envelope), 10).status, 401);

    // The debug report needs no credentials; its receipt carries a fixed digest and a non-empty
    // code.
    const JSONValue receipt = send(post(at("/api/installer/debug-report"), PythonJSON::parse(R"({"a":1})")));
    EXPECT_EQ(stringAt(receipt, "data", "sha256"),
              "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862");
    EXPECT_FALSE(stringAt(receipt, "data", "code").empty());
}

}  // namespace
}  // namespace kestrune
