/*
 * Unit tests for NewApiClient's endpoints against RecordingNewApiTransport, which hands out queued
 * answers in order and records every request with its timeout. Fixture builds a client with a
 * fixed origin and timeout and, by default, a FixedEnvelopeProvider. Its signIn logs in through
 * one scripted answer so that session-only endpoints can run. Table-driven cases pin each call's
 * method, URL, body and header order, and how each answer is read. Further cases cover how the
 * session is stored, which calls need an envelope, the list, create and reveal chain behind
 * getOrCreateInstallKey, and the masking of secrets in error texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "InstallerRisk/InstallerRiskEnvelopeProviding.h"
#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "Support/Cancellation.h"
#include "Support/Http.h"
#include "Support/PythonJSON.h"
#include "Support/RecordingNewApiTransport.h"

namespace kestrune {
namespace {

using testing::RecordingNewApiTransport;
using Kind = NewApiError::Kind;

// kPublicId is the session id that signIn stores and that expectedHeaders puts in New-API-User.
constexpr const char* kOrigin = "https://relay.test";
constexpr double kTimeout = 12.5;
constexpr const char* kPublicId = "u-7";

// kEnvelopeJson is kEnvelope as it appears inside request bodies, with its keys in sorted order
// like the rest of each canonical body.
const RiskEnvelope kEnvelope{1, "crypto_box_seal", "pk-1", "c2VhbGVk"};
const std::string kEnvelopeJson = R"({"alg":"crypto_box_seal","pk_id":"pk-1","sealed":"c2VhbGVk","v":1})";

// Hands out the same envelope, or none, on every call and counts the calls; the counter is atomic
// and mutable because buildEnvelope is const.
class FixedEnvelopeProvider final : public InstallerRiskEnvelopeProviding {
public:
    explicit FixedEnvelopeProvider(std::optional<RiskEnvelope> envelope) : envelope_(std::move(envelope)) {}
    std::optional<RiskEnvelope> buildEnvelope() const override {
        ++calls;
        return envelope_;
    }
    mutable std::atomic<int> calls{0};

private:
    std::optional<RiskEnvelope> envelope_;
};

// A successful answer in the service's envelope.
std::string ok(std::string_view data) {
    // For example, ok("5") gives {"success":true,"data":5}.
    return R"({"success":true,"data":)" + std::string(data) + "}";
}

// The doubled optional tells three cases apart: an absent outer value gives no provider, an absent
// inner value gives a provider that builds nothing, and the default gives one that returns
// kEnvelope. Members are built in declaration order, so transport and provider exist before client
// receives them.
struct Fixture {
    // No provider at all unless an envelope (or its absence) is asked for.
    explicit Fixture(
        std::optional<std::optional<RiskEnvelope>> envelope = std::optional<RiskEnvelope>(kEnvelope))
        : provider(envelope ? std::make_shared<FixedEnvelopeProvider>(*envelope) : nullptr),
          client(kOrigin, transport, kTimeout, provider) {}

    // Queues a log-in answer and logs in. That sends one request and stores publicId as the
    // session, so callers count requests from after this call.
    void signIn(const std::string& publicId = kPublicId) {
        transport->answer(200, ok(R"({"public_id":")" + publicId + R"("})"));
        client.login("someone", "pw");
    }
    std::size_t sentCount() const { return transport->sent().size(); }
    NewApiHttpRequest last() const { return transport->sent().back().request; }

    std::shared_ptr<RecordingNewApiTransport> transport = std::make_shared<RecordingNewApiTransport>();
    std::shared_ptr<FixedEnvelopeProvider> provider;
    NewApiClient client;
};

// The error the call throws; fails the test when it throws nothing.
template <typename Function>
std::optional<NewApiError> errorOf(Function&& function) {
    try {
        function();
    } catch (const NewApiError& error) {
        return error;
    }
    ADD_FAILURE() << "no NewApiError";
    return std::nullopt;
}

// Headers in the exact order the client sends them, compared as a whole vector: Accept and
// User-Agent always, then Content-Type only with a body, New-API-User only with a session, and
// Authorization only with a bearer.
std::vector<NewApiHttpHeader> expectedHeaders(bool body, bool session,
                                              const std::optional<std::string>& bearer) {
    std::vector<NewApiHttpHeader> headers = {{"Accept", "application/json"},
                                             {"User-Agent", NewApiConstants::userAgent()}};
    if (body) {
        headers.push_back({"Content-Type", "application/json"});
    }
    if (session) {
        headers.push_back({"New-API-User", kPublicId});
    }
    if (bearer) {
        headers.push_back({"Authorization", "Bearer " + *bearer});
    }
    return headers;
}

// A report with non-ASCII status text; its canonical dump is the expected debug-report body.
InstallerDebugReport sampleReport() {
    InstallerDebugReport report;
    report.platform = "linux";
    report.siteId = "demo";
    report.resultOk = false;
    report.statusText = "安装失败";
    report.codes = {"E1"};
    return report;
}

TEST(NewApiClientOperations, SendOneExactRequestEach) {
    using HumanQuery = NewApiClient::HumanQuery;
    struct Case {
        const char* name;
        bool signedIn;
        std::function<void(NewApiClient&)> call;
        std::string answer;
        std::string method;
        std::string url;
        std::optional<std::string> body;
        std::optional<std::string> bearer;
    };
    const std::string origin = kOrigin;
    const std::string report = PythonJSON::dumpsCanonical(sampleReport().json());
    // Each row gives whether a session is needed, the call, the scripted answer and the exact
    // request expected. Sign-up, log-in and redeem send their texts as given, while the
    // verification address is trimmed. Key reveal is a POST without a body, so it gets no
    // Content-Type. The key check, fingerprint and debug report trim the key and add sk- unless it
    // is already there, and an empty or absent debug key sends no Authorization.
    const Case cases[] = {
        {"status", false, [](NewApiClient& c) { c.status(); }, ok("{}"), "GET", origin + "/api/status",
         std::nullopt, std::nullopt},
        {"verification e-mail, address trimmed", false,
         [](NewApiClient& c) { c.sendVerificationEmail(" \tme@example.com\n "); }, R"({"success":true})",
         "POST", origin + "/api/installer/verification",
         R"({"email":"me@example.com","risk_envelope":)" + kEnvelopeJson + "}", std::nullopt},
        {"verification e-mail with a human query", false,
         [](NewApiClient& c) {
             // The human query {turnstile: "a b+é"} becomes turnstile=a+b%2B%C3%A9: the space
             // turns into +, the + is percent-encoded and é is sent as its two UTF-8 bytes. The
             // entry with no value is dropped.
             c.sendVerificationEmail("me@example.com",
                                     HumanQuery{{"turnstile", "a b+é"}, {"skipped", std::nullopt}});
         },
         R"({"success":true})", "POST", origin + "/api/installer/verification?turnstile=a+b%2B%C3%A9",
         R"({"email":"me@example.com","risk_envelope":)" + kEnvelopeJson + "}", std::nullopt},
        {"sign-up sends its texts untrimmed", false,
         [](NewApiClient& c) { c.registerAccount(" ann ", " p w ", " ann@example.com ", " 123 "); },
         ok(R"({"public_id":"p"})"), "POST", origin + "/api/installer/register",
         R"({"email":" ann@example.com ","password":" p w ","risk_envelope":)" + kEnvelopeJson +
             R"(,"username":" ann ","verification_code":" 123 "})",
         std::nullopt},
        {"sign-up with a human query", false,
         [](NewApiClient& c) {
             // Only the URL gains the query; the body is the same as it would be without one.
             c.registerAccount("ann", "pw", "a@b.c", "1", HumanQuery{{"captcha", "t"}});
         },
         ok(R"({"public_id":"p"})"), "POST", origin + "/api/installer/register?captcha=t",
         R"({"email":"a@b.c","password":"pw","risk_envelope":)" + kEnvelopeJson +
             R"(,"username":"ann","verification_code":"1"})",
         std::nullopt},
        {"log-in", false, [](NewApiClient& c) { c.login("ann@example.com", " pw "); },
         ok(R"({"public_id":"p"})"), "POST", origin + "/api/installer/login",
         R"({"password":" pw ","risk_envelope":)" + kEnvelopeJson + R"(,"username":"ann@example.com"})",
         std::nullopt},
        {"log-in with a human query", false,
         [](NewApiClient& c) {
             c.login("ann", "pw", HumanQuery{{"turnstile", "x"}});
         },
         ok(R"({"public_id":"p"})"), "POST", origin + "/api/installer/login?turnstile=x",
         R"({"password":"pw","risk_envelope":)" + kEnvelopeJson + R"(,"username":"ann"})", std::nullopt},
        {"redeem", true, [](NewApiClient& c) { c.redeem(" CODE-1 "); }, ok("5"), "POST",
         origin + "/api/user/topup", R"({"key":" CODE-1 "})", std::nullopt},
        {"token list", true, [](NewApiClient& c) { c.listTokens(); }, ok("[]"), "GET", origin + "/api/token/",
         std::nullopt, std::nullopt},
        {"key reveal has no body", true, [](NewApiClient& c) { c.getTokenKey(42); }, ok(R"("k")"), "POST",
         origin + "/api/token/42/key", std::nullopt, std::nullopt},
        {"token creation", true, [](NewApiClient& c) { c.createInstallToken("Kestrune"); }, ok("null"),
         "POST", origin + "/api/token/",
         R"({"expired_time":-1,"model_limits_enabled":false,"name":"Kestrune","unlimited_quota":true})",
         std::nullopt},
        {"key check trims and prefixes the bearer", false,
         [](NewApiClient& c) { c.validateApiKey(" \n abc \t"); }, R"({"data":[]})", "GET",
         origin + "/v1/models", std::nullopt, "sk-abc"},
        {"key check keeps a present prefix", false, [](NewApiClient& c) { c.validateApiKey("sk-abc"); },
         R"({"data":[]})", "GET", origin + "/v1/models", std::nullopt, "sk-abc"},
        {"fingerprint", false, [](NewApiClient& c) { c.uploadFingerprint(" key1\n"); }, R"({"success":true})",
         "POST", origin + "/api/installer/fingerprint", R"({"risk_envelope":)" + kEnvelopeJson + "}",
         "sk-key1"},
        {"debug report with a key", false,
         [](NewApiClient& c) { c.uploadDebugReport(sampleReport(), " dbg "); },
         ok(R"({"code":"c","sha256":"s"})"), "POST", origin + "/api/installer/debug-report", report,
         "sk-dbg"},
        {"debug report with an empty key", false,
         [](NewApiClient& c) { c.uploadDebugReport(sampleReport(), ""); }, ok(R"({"code":"c","sha256":"s"})"),
         "POST", origin + "/api/installer/debug-report", report, std::nullopt},
        {"debug report without a key", false,
         [](NewApiClient& c) { c.uploadDebugReport(sampleReport(), std::nullopt); },
         ok(R"({"code":"c","sha256":"s"})"), "POST", origin + "/api/installer/debug-report", report,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.signedIn) {
            f.signIn();
        }
        // Counted after signIn so that the log-in request is left out.
        const std::size_t before = f.sentCount();
        f.transport->answer(200, c.answer);
        c.call(f.client);
        // Exactly one request per call, with no retries or extra look-ups.
        ASSERT_EQ(f.sentCount(), before + 1);
        const NewApiHttpRequest sent = f.last();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.url, c.url);
        EXPECT_EQ(sent.body, c.body);
        // New-API-User follows the session, so it is expected only in the signed-in rows.
        EXPECT_EQ(sent.headers, expectedHeaders(c.body.has_value(), c.signedIn, c.bearer));
        // The client's timeout reaches the transport on every request.
        EXPECT_EQ(f.transport->sent().back().timeoutSeconds, kTimeout);
    }
}

TEST(NewApiClientOperations, ReadsTheStatusFlags) {
    struct Case {
        const char* name;
        std::string answer;
        NewApiStatus expected;
    };
    // First row traced: only the nested status object is read, so the top-level recaptcha_check
    // and server_address are ignored. Inside it, the text "0" counts as true, " k " is trimmed to
    // k, a blank site key becomes absent and 0.0 is false. In the second row status is not an
    // object, so the top level is read, where 1 and the non-empty list [0] both count as true.
    const Case cases[] = {
        {"a nested status object is the only source",
         ok(R"({"status":{"email_verification":true,"turnstile_check":"0","turnstile_site_key":" k ",)"
            R"("recaptcha_check":1,"recaptcha_site_key":"  ","model_availability_registration_required":0.0,)"
            R"("server_address":"https://x"},"recaptcha_check":true,"server_address":"top"})"),
         {true, true, "k", true, std::nullopt, false, "https://x"}},
        {"a status that is not an object leaves the top level",
         ok(R"({"status":true,"email_verification":1,"model_availability_registration_required":[0],)"
            R"("server_address":"top"})"),
         {true, false, std::nullopt, false, std::nullopt, true, "top"}},
        {"numbers are not site keys",
         ok(R"({"turnstile_check":0,"turnstile_site_key":5,"recaptcha_check":null})"),
         {}},
        {"a list gives nothing", ok(R"([{"email_verification":true}])"), {}},
        {"no data gives nothing", R"({"success":true})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.transport->answer(200, c.answer);
        // The last three rows expect a default NewApiStatus: a number is no site key, and a list
        // or missing data yields no flags.
        EXPECT_EQ(f.client.status(), c.expected);
    }
}

TEST(NewApiClientOperations, ReadsAndStoresTheSession) {
    struct Case {
        const char* name;
        bool login;
        std::string data;
        std::optional<NewApiSession> session;  // else the error below
        Kind errorKind = Kind::client;
        std::string errorMessage = {};
    };
    const std::string twoFactor = "Two-factor authentication is required for this account.";
    const std::string noPublicId = "NewAPI response did not include public_id.";
    // The public id is looked for under public_id or publicId at the top level, then inside a
    // nested user or session object. A number becomes text, text is trimmed and a blank value is
    // passed over. The user name comes from the answer, else from the argument. Only log-in reads
    // require_2fa, only at the top level and with Python-style truthiness, so the text "0" demands
    // a second factor while 0, false and null do not.
    const Case cases[] = {
        {"top-level fields", true, R"({"public_id":"p1","username":"ann","display_name":"Ann"})",
         NewApiSession{"p1", "ann", "Ann"}},
        {"public id inside a nested user", false, R"({"id":5,"user":{"public_id":" p2 ","name":"nested"}})",
         NewApiSession{"p2", "nested", std::nullopt}},
        {"numeric public id and the user name argument", false, R"({"publicId":123})",
         NewApiSession{"123", "arg-user", std::nullopt}},
        {"a blank public id is passed over", true, R"({"public_id":"  ","session":{"publicId":"p9"}})",
         NewApiSession{"p9", "arg-user", std::nullopt}},
        {"second factor asked for", true, R"({"require_2fa":1,"public_id":"p"})", std::nullopt,
         Kind::twoFactorRequired, twoFactor},
        {"the text 0 is truthy", true, R"({"require_2fa":"0","public_id":"p"})", std::nullopt,
         Kind::twoFactorRequired, twoFactor},
        {"0 is not", true, R"({"require_2fa":0,"public_id":"p"})",
         NewApiSession{"p", "arg-user", std::nullopt}},
        {"false is not", true, R"({"require_2fa":false,"public_id":"p"})",
         NewApiSession{"p", "arg-user", std::nullopt}},
        {"null is not", true, R"({"require_2fa":null,"public_id":"p"})",
         NewApiSession{"p", "arg-user", std::nullopt}},
        {"only the top level asks", true, R"({"user":{"require_2fa":true,"public_id":"p"}})",
         NewApiSession{"p", "arg-user", std::nullopt}},
        {"sign-up does not ask", false, R"({"require_2fa":true,"public_id":"p"})",
         NewApiSession{"p", "arg-user", std::nullopt}},
        {"no public id", true, R"({"username":"ann"})", std::nullopt, Kind::client, noPublicId},
        {"no data", false, "null", std::nullopt, Kind::client, noPublicId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The earlier session u-0 lets the failure rows show that a failed call leaves the stored
        // session as it was.
        f.signIn("u-0");
        const NewApiSession before = *f.client.session();
        f.transport->answer(200, ok(c.data));
        const auto call = [&] {
            return c.login ? f.client.login("arg-user", "pw")
                           : f.client.registerAccount("arg-user", "pw", "e", "1");
        };
        if (c.session) {
            EXPECT_EQ(call(), *c.session);
            // A success replaces the stored session with the one returned.
            EXPECT_EQ(f.client.session(), c.session);
        } else {
            const auto error = errorOf(call);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind(), c.errorKind);
            EXPECT_EQ(error->message(), c.errorMessage);
            EXPECT_EQ(f.client.session(), before);
        }
    }
}

TEST(NewApiClientOperations, SignUpAndLogInNeedAnEnvelopeTheOthersDoNot) {
    // The fixed refusal text that both calls must throw.
    const std::string refused = "无法生成安装风险信封（installer fingerprint），已阻止注册/登录请求。";
    struct Case {
        const char* name;
        std::optional<std::optional<RiskEnvelope>> provider;
    };
    // The two ways of lacking an envelope: no provider at all, and a provider whose build returns
    // nothing.
    const Case cases[] = {{"no provider", std::nullopt},
                          {"no envelope built", std::optional<RiskEnvelope>()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.provider);
        for (const auto& call :
             std::vector<std::function<void()>>{[&] { f.client.registerAccount("ann", "pw", "a@b.c", "1"); },
                                                [&] { f.client.login("ann", "pw"); }}) {
            const auto error = errorOf(call);
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, NewApiError::riskEnvelopeRequired(refused));
        }
        // Both refusals happen before anything is sent, and no session is stored.
        EXPECT_EQ(f.sentCount(), 0u);
        EXPECT_EQ(f.client.session(), std::nullopt);

        // The fingerprint upload is skipped quietly, also without sending.
        EXPECT_EQ(f.client.uploadFingerprint("sk-key"), FingerprintUploadResult::skipped());
        EXPECT_EQ(f.sentCount(), 0u);

        f.transport->answer(200, R"({"success":true})");
        f.client.sendVerificationEmail(" a@b.c ");
        // The verification e-mail still goes out, only without risk_envelope.
        EXPECT_EQ(f.last().body, std::optional<std::string>(R"({"email":"a@b.c"})"));
    }
}

TEST(NewApiClientOperations, BuildsAFreshEnvelopeForEachRequest) {
    Fixture f;
    // Answers queue in the order the four calls below use them: verification, sign-up, log-in,
    // fingerprint. Because answer returns the transport, calls can be chained.
    f.transport->answer(200, R"({"success":true})").answer(200, ok(R"({"public_id":"p"})"));
    f.transport->answer(200, ok(R"({"public_id":"p"})")).answer(200, R"({"success":true})");
    f.client.sendVerificationEmail("a@b.c");
    f.client.registerAccount("ann", "pw", "a@b.c", "1");
    f.client.login("ann", "pw");
    f.client.uploadFingerprint("k");
    // One build per envelope-taking call, so envelopes are not cached between requests.
    EXPECT_EQ(f.provider->calls, 4);
}

TEST(NewApiClientOperations, SessionEndpointsRefuseWithoutSessionBeforeSending) {
    // Every session-only call, including the install-key chain, which fails at its first step.
    const std::vector<std::function<void(NewApiClient&)>> calls = {
        [](NewApiClient& c) { c.redeem("code"); },
        [](NewApiClient& c) { c.listTokens(); },
        [](NewApiClient& c) { c.getTokenKey(1); },
        [](NewApiClient& c) { c.createInstallToken("Kestrune"); },
        [](NewApiClient& c) { c.getOrCreateInstallKey(); },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        Fixture f;
        const auto error = errorOf([&] { calls[i](f.client); });
        ASSERT_TRUE(error);
        // The session check comes before any request is built.
        EXPECT_EQ(*error, NewApiError::client("NewAPI session is required before calling this endpoint."));
        EXPECT_EQ(f.sentCount(), 0u);
    }
}

TEST(NewApiClientOperations, ReadsTheRedeemedAmount) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::int64_t> expected;
    };
    // Tracing: -2.9 is cut toward zero to -2. In the object, the text "7" under quota does not
    // count, so amount's 3 is taken ahead of value's 9. Text such as "12", unknown keys and
    // missing data give no amount rather than an error.
    const Case cases[] = {
        {"a bare number", ok("5"), 5},
        {"a fraction is cut toward zero", ok("-2.9"), -2},
        {"the first key that holds a number", ok(R"({"quota":"7","amount":3,"value":9})"), 3},
        {"text is not an amount", ok(R"("12")"), std::nullopt},
        {"none of the keys", ok(R"({"credited":4})"), std::nullopt},
        {"no data", R"({"success":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.signIn();
        f.transport->answer(200, c.answer);
        EXPECT_EQ(f.client.redeem("code"), c.expected);
    }
}

TEST(NewApiClientOperations, ListsTokensLeniently) {
    Fixture f;
    f.signIn();
    // Traced per entry: an id that is present but not a whole number drops the entry, even though
    // token_id holds 5. token_id " 6 " reads as 6 with the fallback name Token 6. An empty name
    // falls back to token_name, and names are kept untrimmed. Status text "2" reads as 2,
    // group_name is trimmed and a blank group falls back to modelGroup. The falsy name 0 gives the
    // fallback while true becomes True. A non-object entry is skipped.
    f.transport->answer(
        200, ok(R"({"items":[)"
                R"({"id":"x","token_id":5,"name":"bad id wins"},)"
                R"({"token_id":" 6 "},)"
                R"({"id":7,"name":"","token_name":"tn","redacted_key":"","key":"sk-abc"},)"
                R"({"id":8,"name":" Kestrune ","key":"key sk-abcdef","status":"2","group_name":" vip "},)"
                R"({"id":9,"name":0,"status":null,"group":" ","modelGroup":"m"},)"
                R"("not an object",)"
                R"({"id":10,"name":true,"status":"x","redacted_key":"sk-ab**cd"})"
                R"(]})"));
    // The last field is the masked key. An empty redacted_key gives none even though key is set;
    // otherwise the run after sk- is replaced, so sk-ab**cd keeps its **cd.
    const std::vector<TokenSummary> expected = {
        {6, "Token 6", std::nullopt, std::nullopt, std::nullopt},
        {7, "tn", std::nullopt, std::nullopt, std::nullopt},
        {8, " Kestrune ", 2, "vip", "key sk-[REDACTED]"},
        {9, "Token 9", std::nullopt, "m", std::nullopt},
        {10, "True", std::nullopt, std::nullopt, "sk-[REDACTED]**cd"},
    };
    EXPECT_EQ(f.client.listTokens(), expected);
}

TEST(NewApiClientOperations, RevealsATokenKey) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string> expected;  // else the fixed error
    };
    // Bare text is trimmed and prefixed. In an object, the blank key and the number under token
    // are passed over, so token_key gives sk-zz. A number, blank text, text only under an unlisted
    // key such as value, or no data all end in the fixed error.
    const Case cases[] = {
        {"bare text, trimmed and prefixed", R"(" abc\n")", "sk-abc"},
        {"a present prefix is kept", R"("sk-abc")", "sk-abc"},
        {"the first usable text key", R"({"key":"  ","token":5,"token_key":" zz "})", "sk-zz"},
        {"a number", "7", std::nullopt},
        {"blank text", R"("  ")", std::nullopt},
        {"no text under the keys", R"({"key":123,"value":"abc"})", std::nullopt},
        {"no data", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.signIn();
        f.transport->answer(200, ok(c.data));
        if (c.expected) {
            EXPECT_EQ(f.client.getTokenKey(3), *c.expected);
        } else {
            const auto error = errorOf([&] { f.client.getTokenKey(3); });
            ASSERT_TRUE(error);
            EXPECT_EQ(*error,
                      NewApiError::client("NewAPI token reveal response did not include a usable key."));
        }
    }
}

TEST(NewApiClientOperations, ReadsTheCreatedToken) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<TokenSummary> expected;
    };
    // Unlike the listing, only key feeds the masked key: sk-secret becomes sk-[REDACTED],
    // redacted_key is ignored and an empty key stays empty. A token_id given as the text "3" reads
    // as 3, and an empty name falls back to the argument. An id that is present but unreadable
    // gives no token even with token_id set, and so do non-objects and missing data.
    const Case cases[] = {
        {"full answer",
         R"({"id":4,"name":"N","key":"sk-secret","redacted_key":"zz","status":2,"tokenGroup":"g"})",
         TokenSummary{4, "N", 2, "g", "sk-[REDACTED]"}},
        {"the name argument and an empty key", R"({"token_id":"3","name":"","key":""})",
         TokenSummary{3, "Kestrune", std::nullopt, std::nullopt, ""}},
        {"only the key is read for the redacted key", R"({"id":3,"redacted_key":"sk-x"})",
         TokenSummary{3, "Kestrune", std::nullopt, std::nullopt, std::nullopt}},
        {"an id that does not read", R"({"id":"x","token_id":3})", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"no data", "null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.signIn();
        f.transport->answer(200, ok(c.data));
        EXPECT_EQ(f.client.createInstallToken("Kestrune"), c.expected);
    }
}

TEST(NewApiClientOperations, GetsOrCreatesTheInstallKey) {
    struct Step {
        std::string method;
        std::string path;
        std::string answer;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<std::string> key;  // else the error message
        std::string error = {};
    };
    // The chain as traced: list the tokens and reveal a usable one named Kestrune; failing that,
    // create one and reveal it if it is usable; failing that, list again and take any usable
    // token. Status 2 rules a token out, while status 1 or no status does not. A creation answer
    // without data also leads to the second listing. A failed listing ends the chain with its
    // message and no further request.
    const Case cases[] = {
        {"the install token already exists",
         {{"GET", "/api/token/",
           ok(R"([{"id":3,"name":"other","group":"vip"},)"
              R"({"id":5,"name":"Kestrune","group":"default","status":1}])")},
          {"POST", "/api/token/5/key", ok(R"({"key":"abc"})")}},
         "sk-abc"},
        {"no usable token: create one",
         {{"GET", "/api/token/",
           ok(R"([{"id":3,"name":"Kestrune","group":"default","status":2},)"
              R"({"id":4,"name":"other","group":"vip"}])")},
          {"POST", "/api/token/", ok(R"({"id":9,"status":1})")},
          {"POST", "/api/token/9/key", ok(R"("new")")}},
         "sk-new"},
        {"created but unusable, and the second listing takes any usable token",
         {{"GET", "/api/token/", ok("[]")},
          {"POST", "/api/token/", ok(R"({"id":9,"status":2})")},
          {"GET", "/api/token/", ok(R"([{"id":9,"status":2},{"id":11,"name":"x","group":"vip"}])")},
          {"POST", "/api/token/11/key", ok(R"("k11")")}},
         "sk-k11"},
        {"creation answer without a token",
         {{"GET", "/api/token/", ok("[]")},
          {"POST", "/api/token/", R"({"success":true})"},
          {"GET", "/api/token/", ok(R"([{"id":12,"name":"Kestrune"}])")},
          {"POST", "/api/token/12/key", ok(R"("k12")")}},
         "sk-k12"},
        {"nothing usable after creating",
         {{"GET", "/api/token/", ok("[]")},
          {"POST", "/api/token/", ok(R"({"id":9,"status":2})")},
          {"GET", "/api/token/", ok(R"([{"id":9,"status":2}])")}},
         std::nullopt,
         "No usable NewAPI token could be listed or created."},
        {"the reveal gives no key",
         {{"GET", "/api/token/", ok(R"([{"id":5,"name":"Kestrune"}])")},
          {"POST", "/api/token/5/key", ok("{}")}},
         std::nullopt,
         "NewAPI token reveal response did not include a usable key."},
        {"a failed listing ends the chain",
         {{"GET", "/api/token/", R"({"success":false,"message":"quota exhausted"})"}},
         std::nullopt,
         "quota exhausted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.signIn();
        const std::size_t before = f.sentCount();
        for (const auto& step : c.steps) {
            // All answers are queued up front, and each step uses one of them in order.
            f.transport->answer(200, step.answer);
        }
        if (c.key) {
            EXPECT_EQ(f.client.getOrCreateInstallKey(), *c.key);
        } else {
            const auto error = errorOf([&] { f.client.getOrCreateInstallKey(); });
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, NewApiError::client(c.error));
        }
        const auto sent = f.transport->sent();
        // One request per step and none beyond, each carrying the session header.
        ASSERT_EQ(sent.size(), before + c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const NewApiHttpRequest& request = sent[before + i].request;
            EXPECT_EQ(request.method, c.steps[i].method) << i;
            EXPECT_EQ(request.url, std::string(kOrigin) + c.steps[i].path) << i;
            EXPECT_EQ(request.header("New-API-User"), std::optional<std::string>(kPublicId)) << i;
        }
        // The creation always asks for the install token by its name.
        for (std::size_t i = before; i < sent.size(); ++i) {
            if (sent[i].request.method == "POST" &&
                sent[i].request.url == std::string(kOrigin) + "/api/token/") {
                EXPECT_NE(sent[i].request.body->find(R"("name":"Kestrune")"), std::string::npos);
            }
        }
    }
}

TEST(NewApiClientOperations, ValidatesAnApiKeyAgainstTheModelList) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<ApiKeyModelsValidation> expected;  // else the error message
        std::string error = {};
    };
    // The count includes duplicates, four here with o3 listed twice, and the reported name is
    // trimmed. A 401 gives false with no models instead of throwing, and the success flag is
    // ignored. A 503 throws with the path and the service text, where the sent key sk-abc, built
    // from " abc ", is masked.
    const Case cases[] = {
        {"a GPT model", 200, R"({"object":"list","data":[{"id":"o3"},{"id":" ChatGPT-4o "},"gpt-4o","o3"]})",
         ApiKeyModelsValidation{true, 4, "ChatGPT-4o"}},
        {"no GPT model", 200, R"(["o3","claude"])", ApiKeyModelsValidation{false, 2, std::nullopt}},
        {"a rejected key is no error", 401, R"({"error":{"message":"Invalid API key."}})",
         ApiKeyModelsValidation{false, 0, std::nullopt}},
        {"a success flag is not looked at", 200, R"({"success":false,"data":["gpt-4"]})",
         ApiKeyModelsValidation{true, 1, "gpt-4"}},
        {"a server failure throws with the key removed", 503, R"({"message":"upstream down for sk-abc"})",
         std::nullopt, "HTTP 503 from /v1/models: upstream down for sk-[REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.transport->answer(c.status, c.body);
        if (c.expected) {
            EXPECT_EQ(f.client.validateApiKey(" abc "), *c.expected);
        } else {
            const auto error = errorOf([&] { f.client.validateApiKey(" abc "); });
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, NewApiError::client(c.error));
        }
    }
}

TEST(NewApiClientOperations, ReportsTheFingerprintUploadWithoutThrowing) {
    struct Case {
        const char* name;
        std::function<void(RecordingNewApiTransport&)> script;
        FingerprintUploadResult expected;
    };
    // Alias for the static factory, so that rows read as failed(text).
    const auto failed = FingerprintUploadResult::fromFailure;
    // An answer without a body still counts as uploaded, and a failure without text names the
    // status and path. The service's own text is preferred, with the sent key masked, and transfer
    // errors carry the path prefix. Even cancellation becomes a failed result whose text is
    // CancellationError().
    const Case cases[] = {
        {"any successful answer", [](auto& t) { t.answer(200, R"({"success":true,"data":{"x":1}})"); },
         FingerprintUploadResult::uploaded()},
        {"no data at all", [](auto& t) { t.answer(204); }, FingerprintUploadResult::uploaded()},
        {"a server failure without text", [](auto& t) { t.answer(500); },
         failed("HTTP 500 from /api/installer/fingerprint")},
        {"the service's text, the key removed",
         [](auto& t) { t.answer(401, R"({"message":"unknown key sk-k1"})"); },
         failed("unknown key sk-[REDACTED]")},
        {"a transfer failure",
         [](auto& t) { t.fail(HttpError(HttpError::Kind::transfer, "Couldn't connect to server", 7)); },
         failed("NewAPI request failed for /api/installer/fingerprint: Couldn't connect to server")},
        {"cancellation", [](auto& t) { t.fail(CancellationError()); }, failed("CancellationError()")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.script(*f.transport);
        // The upload never throws, whatever the transport does.
        EXPECT_EQ(f.client.uploadFingerprint("k1"), c.expected);
    }
}

TEST(NewApiClientOperations, ReadsTheDebugReportReceipt) {
    struct Case {
        const char* name;
        std::string answer;
        std::optional<DebugReportReceipt> expected;  // else the fixed error
    };
    // Both texts are trimmed and a numeric code becomes text. An object answer without the success
    // envelope is read as the data itself. A blank digest, a null code, a non-object or missing
    // data give the fixed error.
    const Case cases[] = {
        {"both texts, trimmed", ok(R"({"code":" DR-1 ","sha256":"ab\n"})"), DebugReportReceipt{"DR-1", "ab"}},
        {"a numeric code", ok(R"({"code":123,"sha256":"ab"})"), DebugReportReceipt{"123", "ab"}},
        {"an answer without the envelope", R"({"code":"c","sha256":"s"})", DebugReportReceipt{"c", "s"}},
        {"blank digest", ok(R"({"code":"c","sha256":"  "})"), std::nullopt},
        {"null code", ok(R"({"code":null,"sha256":"s"})"), std::nullopt},
        {"not an object", ok(R"("c s")"), std::nullopt},
        {"no data", R"({"success":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.transport->answer(200, c.answer);
        if (c.expected) {
            EXPECT_EQ(f.client.uploadDebugReport(sampleReport(), std::nullopt), *c.expected);
        } else {
            const auto error = errorOf([&] { f.client.uploadDebugReport(sampleReport(), std::nullopt); });
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, NewApiError::client("调试信息上传响应缺少 code 或 sha256。"));
        }
    }
}

TEST(NewApiClientOperations, RemoveTheirSecretsFromFailures) {
    struct Case {
        const char* name;
        bool signedIn;
        int status;
        std::string answer;
        std::function<void(NewApiClient&)> call;
        std::string expected;
    };
    // The call's own secrets are masked wherever they appear in the service's message: the
    // password in sign-up and log-in, the redeem code, and the debug key both bare and with its
    // prefix.
    const Case cases[] = {
        {"sign-up password", false, 200, R"({"success":false,"message":"weak password hunter2"})",
         [](NewApiClient& c) { c.registerAccount("ann", "hunter2", "a@b.c", "1"); },
         "weak password [REDACTED]"},
        {"log-in password", false, 401, R"({"message":"hunter2 is wrong"})",
         [](NewApiClient& c) { c.login("ann", "hunter2"); }, "[REDACTED] is wrong"},
        {"redeem code", true, 200, R"({"success":false,"message":"Invalid redeem code: RC-42"})",
         [](NewApiClient& c) { c.redeem("RC-42"); }, "Invalid redeem code: [REDACTED]"},
        {"debug-report key as passed", false, 502, "bad key k9 / sk-k9",
         [](NewApiClient& c) { c.uploadDebugReport(sampleReport(), "k9"); },
         "bad key [REDACTED] / sk-[REDACTED]"},
        // A blank key leaves only the prefix, which must not cut the prefix off other keys in the text.
        {"debug-report blank key", false, 502, "bad key sk-live1",
         [](NewApiClient& c) { c.uploadDebugReport(sampleReport(), "\t"); }, "bad key sk-[REDACTED]"},
        {"blank key checked against the models", false, 503, "bad key sk-live1",
         [](NewApiClient& c) { c.validateApiKey("\n"); }, "HTTP 503 from /v1/models: bad key sk-[REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.signedIn) {
            f.signIn();
        }
        f.transport->answer(c.status, c.answer);
        const auto error = errorOf([&] { c.call(f.client); });
        ASSERT_TRUE(error);
        // Every row ends in a client error that carries the masked text, whatever the HTTP status.
        EXPECT_EQ(*error, NewApiError::client(c.expected));
    }
}

}  // namespace
}  // namespace kestrune
