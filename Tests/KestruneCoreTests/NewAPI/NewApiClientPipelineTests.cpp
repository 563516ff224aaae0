/*
 * Tests the request pipeline of NewApiClient through a test-access helper and a recording
 * transport that replays scripted answers or failures and keeps every request it was given. Each
 * case builds a fresh client, scripts the transport, sends a Call through Access::request, then
 * checks the recorded request, the returned JSON or the message of the thrown NewApiError. The
 * cases cover origin trimming, URL and query encoding, header order, reading of answers and
 * success envelopes, raw mode, redaction of secrets, wrapping of transport failures, the body-size
 * cap and cancellation. clientErrorOf is the shared check that a call throws a client-kind
 * NewApiError and yields its message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "Support/Cancellation.h"
#include "Support/Http.h"
#include "Support/NewApiClientTestAccess.h"
#include "Support/PythonJSON.h"
#include "Support/RecordingNewApiTransport.h"

namespace kestrune {

namespace {

using Access = NewApiClientTestAccess;
using Call = Access::Call;
using testing::RecordingNewApiTransport;

// The origin of every Fixture client; the URL checks below expect each path joined directly onto
// it.
constexpr const char* kOrigin = "https://relay.test";

struct Fixture {
    // Each loop iteration builds its own Fixture, so scripted answers and recorded requests never
    // carry over from one case to the next.
    std::shared_ptr<RecordingNewApiTransport> transport = std::make_shared<RecordingNewApiTransport>();
    // The 12.5-second timeout is checked in AssemblesRequests to reach the transport unchanged
    // with every request.
    NewApiClient client{kOrigin, transport, 12.5};
};

// The message of the NewApiError the call throws; fails the test when it throws nothing or something else.
template <typename Function>
std::string clientErrorOf(Function&& function) {
    try {
        function();
    } catch (const NewApiError& error) {
        // A NewApiError of another kind is still caught here, but it fails this expectation.
        EXPECT_EQ(error.kind(), NewApiError::Kind::client);
        // what() must carry the same text as message(), so code that reads the error through
        // std::exception sees that same text.
        EXPECT_STREQ(error.what(), error.message().c_str());
        return error.message();
    }
    // Reached only when the call returned normally; the empty result then also fails the caller's
    // comparison.
    ADD_FAILURE() << "no NewApiError";
    return {};
}

TEST(NewApiClientPipeline, NormalizesTheOrigin) {
    struct Case {
        std::string origin;
        std::string expected;
    };
    const Case cases[] = {
        {"  https://relay.test///\n", "https://relay.test"},
        {"https://relay.test/base/", "https://relay.test/base"},
        {"relay", "relay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        const NewApiClient client(c.origin, std::make_shared<RecordingNewApiTransport>(), 3);
        EXPECT_EQ(client.apiOrigin(), c.expected);
        EXPECT_EQ(client.timeoutSeconds(), 3);
        EXPECT_EQ(client.session(), std::nullopt);
    }
    // Origins that are empty once whitespace and slashes are stripped, such as " //\n" or "///",
    // are refused by the constructor with a client error.
    for (const std::string origin : {"", " \n", " //\n", "///"}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(
            clientErrorOf([&] { NewApiClient(origin, std::make_shared<RecordingNewApiTransport>(), 3); }),
            "api_origin must not be empty");
    }
}

TEST(NewApiClientPipeline, BuildsUrls) {
    const Fixture f;
    using Items = NewApiClient::QueryItems;
    struct Case {
        const char* name;
        std::string path;
        std::optional<Items> query;
        std::string expected;
    };
    // Leading slashes on the path collapse to one, and an empty path still gives the origin plus
    // "/". The path is never escaped. Query pairs with absent values are dropped and the rest keep
    // their order. Names and values are form-encoded: a space becomes "+", "+" becomes "%2B",
    // UTF-8 bytes are percent-encoded and "-._~" stay as they are. A written "%20" becomes "%2520"
    // because "%" itself is encoded as "%25".
    const Case cases[] = {
        {"one slash", "/api/status", std::nullopt, "https://relay.test/api/status"},
        {"no slash", "api/status", std::nullopt, "https://relay.test/api/status"},
        {"two slashes", "//api/status", std::nullopt, "https://relay.test/api/status"},
        {"empty path", "", std::nullopt, "https://relay.test/"},
        {"trailing slash kept", "/api/token/", Items{}, "https://relay.test/api/token/"},
        {"only absent values", "/p", Items{{"a", std::nullopt}, {"b", std::nullopt}}, "https://relay.test/p"},
        {"absent values left out, order kept", "/p", Items{{"z", "1"}, {"a", std::nullopt}, {"m", ""}},
         "https://relay.test/p?z=1&m="},
        {"space, plus, non-ASCII; unreserved stay", "/p", Items{{"v", "a b+\xC3\xA4-._~"}},
         "https://relay.test/p?v=a+b%2B%C3%A4-._~"},
        {"names are encoded too; a written %20 stays literal", "/p", Items{{"a b&c=", "%20/?#"}},
         "https://relay.test/p?a+b%26c%3D=%2520%2F%3F%23"},
        {"the path is not escaped", "/a b", std::nullopt, "https://relay.test/a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Access::buildUrl(f.client, c.path, c.query), c.expected);
    }

    // toPairs maps a missing query to a missing one and sorts a HumanQuery by name, so captcha
    // comes before turnstile. Pairs with absent values are kept here; buildUrl drops them later.
    EXPECT_EQ(Access::toPairs(std::nullopt), std::nullopt);
    EXPECT_EQ(Access::toPairs(NewApiClient::HumanQuery{{"turnstile", "t"}, {"captcha", std::nullopt}}),
              (Items{{"captcha", std::nullopt}, {"turnstile", "t"}}));
}

TEST(NewApiClientPipeline, AssemblesRequests) {
    using Headers = std::vector<NewApiHttpHeader>;
    // The expected User-Agent comes from the same constant the client sends; only its "Kestrune/"
    // prefix is pinned at the end.
    const std::string agent = NewApiConstants::userAgent();
    struct Case {
        const char* name;
        Call call;
        bool signedIn;
        Headers headers;
        std::optional<std::string> body;
    };
    // Every sent URL below ends in /api/x, so a default Call's path leads there; the cases change
    // only the method, payload, session and bearer.
    Call get;
    Call post;
    post.method = "POST";
    // Keys out of order, a non-ASCII letter, a null and 1.50 make the expected body show sorted
    // keys, no spaces, "é" sent unescaped and the number kept as written.
    post.payload = PythonJSON::parse(R"({"b": 1, "a": "é x", "n": null, "l": [true, 1.50]})");
    Call everything = post;
    everything.requireSession = true;
    everything.bearer = "sk-abc";
    Call sessionOnly;
    sessionOnly.requireSession = true;
    Call emptyBearer;
    emptyBearer.bearer = "";
    Call untrimmedBearer;
    untrimmedBearer.bearer = " abc ";
    Call emptyPayload;
    emptyPayload.method = "POST";
    // An empty object still counts as a payload, so it sends "{}" and a Content-Type header.
    emptyPayload.payload = JSONValue::object({});
    Call sessionNotNeeded;

    // Header order is fixed: Accept and User-Agent first, then Content-Type only with a payload,
    // New-API-User only when the call requires a session, and Authorization only for a non-empty
    // bearer. The bearer is not trimmed, so " abc " gives "Bearer  abc ".
    const Case cases[] = {
        {"no payload: neither body nor content type", get, false,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}}, std::nullopt},
        {"payload: compact sorted JSON", post, false,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}, {"Content-Type", "application/json"}},
         R"({"a":"é x","b":1,"l":[true,1.50],"n":null})"},
        {"all five headers in order", everything, true,
         Headers{{"Accept", "application/json"},
                 {"User-Agent", agent},
                 {"Content-Type", "application/json"},
                 {"New-API-User", "pub-1"},
                 {"Authorization", "Bearer sk-abc"}},
         R"({"a":"é x","b":1,"l":[true,1.50],"n":null})"},
        {"session without body", sessionOnly, true,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}, {"New-API-User", "pub-1"}},
         std::nullopt},
        {"session stored but not needed", sessionNotNeeded, true,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}}, std::nullopt},
        {"empty bearer", emptyBearer, false, Headers{{"Accept", "application/json"}, {"User-Agent", agent}},
         std::nullopt},
        {"bearer sent as passed", untrimmedBearer, false,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}, {"Authorization", "Bearer  abc "}},
         std::nullopt},
        {"empty object payload", emptyPayload, false,
         Headers{{"Accept", "application/json"}, {"User-Agent", agent}, {"Content-Type", "application/json"}},
         "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // signIn stores a session for "pub-1", the value the New-API-User header carries. The
        // sessionNotNeeded case shows that a stored session alone adds no header.
        if (c.signedIn) {
            Access::signIn(f.client, "pub-1");
        }
        // An empty 200 answer is enough here, since only the outgoing request is checked.
        f.transport->answer(200, "");
        Access::request(f.client, c.call);
        const auto sent = f.transport->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].request.method, c.call.method);
        EXPECT_EQ(sent[0].request.url, "https://relay.test/api/x");
        EXPECT_EQ(sent[0].request.headers, c.headers);
        EXPECT_EQ(sent[0].request.body, c.body);
        EXPECT_EQ(sent[0].timeoutSeconds, 12.5);
    }
    EXPECT_EQ(agent.rfind("Kestrune/", 0), 0u);

    // header() ignores case and returns the first match, so "x-A" finds "1" from "X-A", not the
    // later "2".
    const NewApiHttpRequest request{"GET", "u", {{"X-A", "1"}, {"x-a", "2"}}, std::nullopt};
    EXPECT_EQ(request.header("x-A"), "1");
    EXPECT_EQ(request.header("X-B"), std::nullopt);
}

TEST(NewApiClientPipeline, RefusesSessionEndpointsWithoutSessionBeforeSending) {
    Fixture f;  // nothing scripted: a request would fail the test
    Call call;
    call.requireSession = true;
    call.secrets = {"NewAPI", "session"};  // the fixed message is not redacted
    EXPECT_EQ(clientErrorOf([&] { Access::request(f.client, call); }),
              "NewAPI session is required before calling this endpoint.");
    // The session check runs before the transport is reached, so nothing is recorded.
    EXPECT_TRUE(f.transport->sent().empty());
}

TEST(NewApiClientPipeline, ReadsAnswers) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool raw;
        std::optional<std::string> result;  // the expected data as JSON text; absent: nothing
        std::optional<std::string> error;   // the expected message instead of a result
        std::string path = "/api/x";
    };
    // Status 0 and the 2xx statuses are successes; 3xx and above fail, taking the trimmed message,
    // error.message or plain text from the body, or else "HTTP <status> from <path>". The status
    // is judged before the envelope, so a 500 with success true still fails. A JSON object with a
    // success key is an envelope: a truthy success returns data (missing or null data gives
    // nothing), while false, 0, "" or null fail with the body's message or "NewAPI request
    // failed.". Objects without that key, arrays and plain text come back whole, invalid UTF-8
    // being replaced by U+FFFD.
    const Case cases[] = {
        {"204 without body", 204, "", false, std::nullopt, std::nullopt},
        {"200, not JSON", 200, "hello <b>", false, R"("hello <b>")", std::nullopt},
        {"200, invalid UTF-8 decoded lossily", 200, "a\xFF", false, "\"a\xEF\xBF\xBD\"", std::nullopt},
        {"status 0 is a success", 0, R"({"success":true,"data":5})", false, "5", std::nullopt},
        {"success without data", 200, R"({"success":true})", false, std::nullopt, std::nullopt},
        {"success with null data", 200, R"({"success":true,"data":null})", false, std::nullopt, std::nullopt},
        {"truthy success text", 201, R"({"success":"yes","data":{"k":1}})", false, R"({"k":1})",
         std::nullopt},
        {"no success key: the whole object", 200, R"({"data":1,"x":2})", false, R"({"data":1,"x":2})",
         std::nullopt},
        {"array answer", 299, "[1]", false, "[1]", std::nullopt},
        {"JSON null answer", 200, "null", false, std::nullopt, std::nullopt},
        {"success false without message", 200, R"({"success":false})", false, std::nullopt,
         "NewAPI request failed."},
        {"success 0 with data still fails", 200, R"({"success":0,"data":{"x":1}})", false, std::nullopt,
         "NewAPI request failed."},
        {"success empty text", 200, R"({"success":"","data":1})", false, std::nullopt,
         "NewAPI request failed."},
        {"success null", 200, R"({"success":null,"error":{"message":" m "}})", false, std::nullopt, "m"},
        {"success false with message", 200, R"({"success":false,"message":" 用户名已存在 "})", false,
         std::nullopt, "用户名已存在"},
        {"401 whose message ends in a key", 401, R"({"success":false,"message":"invalid key sk-abc123"})",
         false, std::nullopt, "invalid key sk-[REDACTED]"},
        {"404 with an error object", 404, R"({"error":{"message":"nope"}})", false, std::nullopt, "nope"},
        {"502 plain text", 502, "  Bad gateway\n", false, std::nullopt, "Bad gateway"},
        {"502 empty", 502, "", false, std::nullopt, "HTTP 502 from /api/x"},
        {"500 with a success envelope", 500, R"({"success":true,"data":1})", false, std::nullopt,
         "HTTP 500 from /api/x"},
        {"3xx is a failure", 302, "", false, std::nullopt, "HTTP 302 from /api/x"},
        {"the path as passed", 418, "[]", false, std::nullopt, "HTTP 418 from api/x", "api/x"},
        {"raw: 404 returns the answer", 404, R"({"error":"x"})", true, R"({"error":"x"})", std::nullopt},
        {"raw: success false is not read", 200, R"({"success":false})", true, R"({"success":false})",
         std::nullopt},
        {"raw: 499 empty", 499, "", true, std::nullopt, std::nullopt},
        {"raw: 503 with a message", 503, R"({"message":" overloaded "})", true, std::nullopt,
         "HTTP 503 from /v1/models: overloaded", "/v1/models"},
        {"raw: 500 empty", 500, "", true, std::nullopt, "HTTP 500 from /v1/models", "/v1/models"},
        {"raw: 500 plain text", 500, "down", true, std::nullopt, "HTTP 500 from /v1/models: down",
         "/v1/models"},
        {"raw: 500 blank message", 500, R"({"message":" "})", true, std::nullopt, "HTTP 500 from /v1/models",
         "/v1/models"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.transport->answer(c.status, c.body);
        Call call;
        call.path = c.path;
        call.raw = c.raw;
        if (c.error) {
            EXPECT_EQ(clientErrorOf([&] { Access::request(f.client, call); }), *c.error);
        } else {
            const auto result = Access::request(f.client, call);
            // The expected text is parsed, so JSON values are compared rather than their spelling.
            EXPECT_EQ(result, c.result ? std::optional(PythonJSON::parse(*c.result)) : std::nullopt);
        }
    }
}

TEST(NewApiClientPipeline, RedactsEveryMessageWithTheRequestSecrets) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<std::optional<std::string>> secrets;
        std::string expected;
        bool raw = false;
    };
    // Each non-empty secret of the call is replaced by [REDACTED] wherever it appears in the
    // message; absent and empty entries are skipped. Apart from the secrets, anything after "sk-"
    // is redacted too, keeping the "sk-" prefix, as in "invalid key sk-abc123" with no secrets
    // given. Raw-mode messages are redacted the same way.
    const Case cases[] = {
        {"a password the service repeats",
         200,
         R"({"success":false,"message":"bad password hunter2!"})",
         {"hunter2"},
         "bad password [REDACTED]!"},
        {"absent and empty secrets change nothing",
         200,
         R"({"success":false,"message":"bad password hunter2!"})",
         {std::nullopt, ""},
         "bad password hunter2!"},
        {"a key given as a secret, then the key as passed",
         401,
         "rejected sk-k3y and k3y",
         {"sk-k3y", "k3y"},
         "rejected sk-[REDACTED] and [REDACTED]"},
        {"raw mode too",
         500,
         R"({"error":"code ABC-123 sk-x"})",
         {"ABC-123"},
         "HTTP 500 from /api/x: code [REDACTED] sk-[REDACTED]",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.transport->answer(c.status, c.body);
        Call call;
        call.secrets = c.secrets;
        call.raw = c.raw;
        EXPECT_EQ(clientErrorOf([&] { Access::request(f.client, call); }), c.expected);
    }
}

TEST(NewApiClientPipeline, WrapsTransportFailures) {
    struct Case {
        const char* name;
        std::function<void(RecordingNewApiTransport&)> script;
        std::string expected;
    };
    // Any transport failure other than cancellation becomes a client error "NewAPI request failed
    // for <path>: <text>". For a NewApiError of any kind the text is its message, and the text is
    // redacted like answers are.
    const Case cases[] = {
        {"transfer error",
         [](RecordingNewApiTransport& t) {
             t.fail(HttpError(HttpError::Kind::transfer, "Timeout was reached: after 12500 ms", 28));
         },
         "NewAPI request failed for /api/x: Timeout was reached: after 12500 ms"},
        {"the client error's message, not its description",
         [](RecordingNewApiTransport& t) {
             t.fail(NewApiError::client("invalid url: https://relay.test/api/x?code=ABC-123&key=sk-zz"));
         },
         "NewAPI request failed for /api/x: invalid url: "
         "https://relay.test/api/x?code=[REDACTED]&key=sk-[REDACTED]"},
        {"another case of the client error",
         [](RecordingNewApiTransport& t) { t.fail(NewApiError::twoFactorRequired("2fa")); },
         "NewAPI request failed for /api/x: 2fa"},
        {"any other error", [](RecordingNewApiTransport& t) { t.fail(std::runtime_error("boom ABC-123")); },
         "NewAPI request failed for /api/x: boom [REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.script(*f.transport);
        Call call;
        // Every case shares this secret, so each wrapped message shows whether redaction applied
        // to it.
        call.secrets = {"ABC-123"};
        EXPECT_EQ(clientErrorOf([&] { Access::request(f.client, call); }), c.expected);
    }
}

// Whatever the transport, a body it read only in part, or one beyond the cap, is never taken for an answer.
TEST(NewApiClientPipeline, RefusesAnAnswerBeyondTheCap) {
    // Exactly maxResponseBodyBytes spaces; adding "{}" puts the body two bytes over the cap.
    const std::string full(NewApiConstants::maxResponseBodyBytes, ' ');
    struct Case {
        const char* name;
        NewApiHttpResponse response;
        bool raw;
    };
    // The third field marks a body the transport cut short; with it set, even a valid success
    // envelope fails as responseTooLarge.
    const Case cases[] = {
        {"cut by the transport", {200, R"({"success":true,"data":{"ok":1}})", true}, false},
        {"cut by the transport, raw mode", {200, "[]", true}, true},
        {"longer than the cap", {200, full + "{}", false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // then() answers each request with the result of this function instead of a fixed status
        // and body.
        f.transport->then([&](const NewApiHttpRequest&) { return c.response; });
        Call call;
        call.raw = c.raw;
        EXPECT_EQ(clientErrorOf([&] { Access::request(f.client, call); }),
                  NewApiErrorMessages::responseTooLarge);
    }
    // A body of exactly the cap is an answer.
    Fixture f;
    f.transport->then([&](const NewApiHttpRequest&) { return NewApiHttpResponse{200, full, false}; });
    // A body of all spaces at exactly the cap is read as an answer and yields no result, not an
    // error.
    EXPECT_EQ(Access::request(f.client, Call{}), std::nullopt);
}

TEST(NewApiClientPipeline, PassesCancellationThrough) {
    Fixture f;
    // Unlike the failures in WrapsTransportFailures, a cancellation is not wrapped; it reaches the
    // caller as CancellationError itself.
    f.transport->fail(CancellationError());
    EXPECT_THROW(Access::request(f.client, Call{}), CancellationError);
}

}  // namespace
}  // namespace kestrune
