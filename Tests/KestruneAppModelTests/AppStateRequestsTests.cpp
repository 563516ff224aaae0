/*
 * Drives the two network requests of AppState, sending a verification code and uploading a debug
 * report, through AppStateFixture, whose background queue holds work until settle() lets it finish
 * and whose clientConfigs lists the config each client was made from. Each test sets form fields,
 * presses a request, settles, then checks the resulting state variant and what the transport
 * received. The upload's JSON body also serves as a view of the report the app builds, so the
 * tests check its redaction of form secrets and the machine facts it carries.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "App/AppState.h"
#include "KestruneAppModelTests/Support/AppStateFixture.h"
#include "NewAPI/NewApiError.h"
#include "Platform/DeviceFacts.h"
#include "Support/FakeRelay.h"
#include "Support/PythonJSON.h"
#include "Support/UserAgent.h"

namespace kestrune {
namespace {

using testing::AppStateFixture;
using testing::event;
using Stage = AppState::Stage;

// A success reply carrying the code and hash that uploadedReport then expects to find in
// DebugUploaded.
constexpr const char* kReceipt = R"({"success":true,"data":{"code":"RC-7","sha256":"abc123"}})";

class AppStateRequestsTests : public AppStateFixture {
protected:
    // The report the service received, as JSON.
    JSONValue uploadedReport() {
        useTransport();
        transport->answer(200, kReceipt);
        state->uploadDebugReport();
        settle();
        EXPECT_EQ(state->debugUpload(),
                  (AppState::DebugUploadState{AppState::DebugUploaded{"RC-7", "abc123"}}));
        const auto sent = transport->sent();
        if (sent.empty()) {
            ADD_FAILURE() << "nothing uploaded";
            return JSONValue::object({});
        }
        return PythonJSON::parse(*sent.back().request.body);
    }

    // Collects the strings in the array stored under key; the key is assumed present and every
    // entry a string.
    static std::vector<std::string> strings(const JSONValue& report, const std::string& key) {
        std::vector<std::string> out;
        for (const auto& entry : *report.objectValue()->at(key).arrayValue()) {
            out.push_back(*entry.stringValue());
        }
        return out;
    }
};

// A blank address, whether spaces, a tab or the ideographic space, fails on the spot: the failure
// is set before returning, no work is queued and no client is ever made.
TEST_F(AppStateRequestsTests, ABlankAddressFailsAtOnceWithoutAClient) {
    for (const char* address : {"", " \t ", "\u3000"}) {
        SCOPED_TRACE(address);
        state->setEmail(address);
        state->requestVerificationCode();
        EXPECT_EQ(state->verificationSend(),
                  (AppState::VerificationSendState{AppState::VerificationFailed{"请先填写邮箱地址。"}}));
        EXPECT_EQ(background->pending(), 0u);
    }
    EXPECT_TRUE(clientConfigs.empty());
}

// Only the first press sends, using the config and address in force at the press, so replacing the
// runtime config and the address before settle() changes neither the URL nor the address in the
// confirmation text.
TEST_F(AppStateRequestsTests, TheTrimmedAddressIsSentOnceWithTheConfigurationOfThePress) {
    useTransport();
    transport->answer(200, R"({"success":true})");
    state->setEmail(" a@b.c ");
    state->requestVerificationCode();
    EXPECT_TRUE(std::holds_alternative<AppState::VerificationSending>(state->verificationSend()));
    state->requestVerificationCode();  // ignored while sending
    RuntimeConfig replaced = testConfig();
    replaced.apiOrigin = "https://elsewhere.test";
    state->setRuntimeConfig(replaced);
    state->setEmail("other@b.c");
    settle();

    EXPECT_EQ(
        state->verificationSend(),
        (AppState::VerificationSendState{AppState::VerificationSent{"验证码已发送至 a@b.c，请查收邮件。"}}));
    // A single client made from testConfig() shows the second press made none and the later
    // setRuntimeConfig was not picked up.
    ASSERT_EQ(clientConfigs.size(), 1u);
    EXPECT_EQ(clientConfigs[0], testConfig());
    const auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 1u);
    // The URL comes from testConfig's origin, not from the replaced one.
    EXPECT_EQ(sent[0].request.url, "https://relay.test/api/installer/verification");
    EXPECT_EQ(*PythonJSON::parse(*sent[0].request.body).objectValue()->at("email").stringValue(), "a@b.c");
}

// The client's own errors are already redacted; any other error may quote what the request carried.
TEST_F(AppStateRequestsTests, FailuresShowTheServiceMessageOrARedactedDescription) {
    // maker stands in for the client factory; expected is the text both requests must show as
    // their failure.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<NewApiClient>(const RuntimeConfig&)> maker;
        std::string expected;
    };
    const Case cases[] = {
        {"service error",
         [](const RuntimeConfig&) -> std::shared_ptr<NewApiClient> {
             // The client's own NewApiError text is shown as is, even though it contains the
             // password.
             throw NewApiError::client("服务繁忙 hunter2pass");
         },
         "服务繁忙 hunter2pass"},
        {"other error",
         [](const RuntimeConfig&) -> std::shared_ptr<NewApiClient> {
             // Any other exception is redacted: the password, redeem code and pasted key become
             // [REDACTED], and the sk- token keeps only its prefix.
             throw std::runtime_error("bad hunter2pass RC-SECRET sk-live123 K9");
         },
         "bad [REDACTED] [REDACTED] sk-[REDACTED] [REDACTED]"},
        {"empty origin",
         [](const RuntimeConfig&) { return AppEnvironment::makeAccountClient(RuntimeConfig{}, {}); },
         "api_origin must not be empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per row, so no earlier failure lingers in either state variant.
        state = makeState();
        clientMaker = c.maker;
        state->setEmail("a@b.c");
        state->setPassword("hunter2pass");
        state->setRedeemCode("RC-SECRET");
        state->setAccountMode(AccountInput::Mode::apikey);
        state->setApiKey("K9");
        state->requestVerificationCode();
        state->uploadDebugReport();
        settle();
        EXPECT_EQ(state->verificationSend(),
                  (AppState::VerificationSendState{AppState::VerificationFailed{c.expected}}));
        EXPECT_EQ(state->debugUpload(),
                  (AppState::DebugUploadState{AppState::DebugUploadFailed{c.expected}}));
    }
}

// A Bearer header is sent only in apikey mode with a non-blank key, trimmed and prefixed with sk-
// (" kk " becomes "Bearer sk-kk"); the password and redeem code never survive into the report,
// while the key is removed only when it is the pasted key in use or matches the sk- pattern.
TEST_F(AppStateRequestsTests, OnlyAPastedKeySendsABearerAndTheFormsSecretsNeverReachTheReport) {
    struct Case {
        AccountInput::Mode mode;
        const char* apiKey;
        std::optional<std::string> bearer;
        bool keyRedacted;
    };
    const Case cases[] = {
        {AccountInput::Mode::login, "sk-x", std::nullopt, true},  // the key pattern catches it anyway
        {AccountInput::Mode::login, "plainkey", std::nullopt, false},
        {AccountInput::Mode::apikey, "  ", std::nullopt, false},
        {AccountInput::Mode::apikey, " kk ", "Bearer sk-kk", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apiKey);
        state = makeState();
        // A new transport per row, so sent().back() is this row's upload.
        transport = std::make_shared<testing::RecordingNewApiTransport>();
        state->setAccountMode(c.mode);
        state->setApiKey(c.apiKey);
        state->setPassword("hunter2pass");
        state->setRedeemCode("RC-SECRET");
        // The message quotes all three secrets, and the brackets let the check find the key
        // exactly as typed.
        completeRun({event(InstallStep::authenticateAccount, InstallStatus::running,
                           std::string("pw hunter2pass code RC-SECRET key [") + c.apiKey + "]")});
        const JSONValue report = uploadedReport();
        EXPECT_EQ(transport->sent().back().request.header("Authorization"), c.bearer);
        const std::string line = strings(report, "progress_tail").at(0);
        EXPECT_EQ(line.find("hunter2pass"), std::string::npos) << line;
        EXPECT_EQ(line.find("RC-SECRET"), std::string::npos) << line;
        // keyRedacted true expects the bracketed key gone; false expects it still there.
        EXPECT_EQ(line.find(std::string("[") + c.apiKey + "]") == std::string::npos, c.keyRedacted) << line;
    }
}

// Each event adds its message to progress_tail, plus its detail only when that is non-empty, so
// the four lines are a, b, c, d; status_text is the last message, and codes holds checkNode once
// though three events name it.
TEST_F(AppStateRequestsTests, AnEventGivesOneReportLineOrTwoWhenItsDetailHasText) {
    completeRun({event(InstallStep::checkNode, InstallStatus::running, "a"),
                 event(InstallStep::checkNode, InstallStatus::running, "b", ""),
                 event(InstallStep::checkNode, InstallStatus::failed, "c", "d")});
    const JSONValue report = uploadedReport();
    EXPECT_EQ(strings(report, "progress_tail"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(*report.objectValue()->at("status_text").stringValue(), "c");
    EXPECT_EQ(strings(report, "codes"), std::vector<std::string>{"checkNode"});
}

// With no run, result_ok is false and status_text and progress_tail are empty, while platform and
// arch follow the compile target, the versions come from DeviceFacts and UserAgent, and both URLs
// derive from the test origin, the API one with /v1.
TEST_F(AppStateRequestsTests, BeforeAnyRunTheReportHasNoResultAndCarriesTheMachinesFacts) {
    const JSONValue report = uploadedReport();
    const auto& fields = *report.objectValue();
    EXPECT_EQ(fields.at("result_ok"), JSONValue::boolean(false));
    EXPECT_EQ(*fields.at("status_text").stringValue(), "");
    EXPECT_TRUE(strings(report, "progress_tail").empty());
#if defined(__APPLE__)
    EXPECT_EQ(*fields.at("platform").stringValue(), "macos");
#else
    EXPECT_EQ(*fields.at("platform").stringValue(), "linux");
#endif
#if defined(__x86_64__)
    EXPECT_EQ(*fields.at("arch").stringValue(), "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(*fields.at("arch").stringValue(), "arm64");
#endif
    EXPECT_EQ(*fields.at("os_version").stringValue(), DeviceFacts::operatingSystemVersion());
    EXPECT_EQ(*fields.at("app_version").stringValue(), UserAgent::displayVersion());
    EXPECT_EQ(*fields.at("user_agent").stringValue(), UserAgent::product());
    EXPECT_EQ(*fields.at("site_id").stringValue(), testConfig().id);
    EXPECT_EQ(*fields.at("webui_url").stringValue(), "https://relay.test/");
    EXPECT_EQ(*fields.at("api_base_url").stringValue(), "https://relay.test/v1");
}

// An upload belongs to the run it began in: the first run's upload is still queued when
// retryFromAccount starts another run, its OLD receipt is dropped, the state reads Idle, and only
// the next upload's NEW receipt shows.
TEST_F(AppStateRequestsTests, AnUploadOfAnEarlierRunNeverShowsOnALaterOne) {
    useTransport();
    transport->answer(200, R"({"success":true,"data":{"code":"OLD","sha256":"1"}})")
        .answer(200, R"({"success":true,"data":{"code":"NEW","sha256":"2"}})");
    completeRun({event(InstallStep::checkNode, InstallStatus::failed, "x")});
    state->uploadDebugReport();
    state->uploadDebugReport();  // ignored while uploading
    // The second press was ignored, so only one job waits.
    EXPECT_EQ(background->pending(), 1u);
    state->retryFromAccount();
    completeRun({event(InstallStep::checkNode, InstallStatus::failed, "y")});
    EXPECT_TRUE(std::holds_alternative<AppState::DebugUploadIdle>(state->debugUpload()));
    state->uploadDebugReport();
    settle();
    EXPECT_EQ(transport->sent().size(), 2u);
    EXPECT_EQ(state->debugUpload(), (AppState::DebugUploadState{AppState::DebugUploaded{"NEW", "2"}}));
}

// Uses the real default client against a loopback FakeRelay: the trimmed address gets a code, and
// the upload returns a non-empty code and a 64-character hash, the hex length of a SHA-256 digest.
TEST_F(AppStateRequestsTests, BothRequestsReachTheLoopbackServiceThroughTheDefaultClient) {
    testing::FakeRelay relay;
    RuntimeConfig config = testConfig();
    config.apiOrigin = relay.origin();
    auto given = seams();
    given.makeClient = AppState::defaultClientMaker();
    state = makeState(config, std::move(given));
    state->setEmail(" new@b.c ");
    state->requestVerificationCode();
    state->uploadDebugReport();
    settle();

    EXPECT_TRUE(std::holds_alternative<AppState::VerificationSent>(state->verificationSend()));
    EXPECT_TRUE(relay.verificationCode("new@b.c").has_value());
    const auto* uploaded = std::get_if<AppState::DebugUploaded>(&state->debugUpload());
    ASSERT_NE(uploaded, nullptr);
    EXPECT_FALSE(uploaded->code.empty());
    EXPECT_EQ(uploaded->sha256.size(), 64u);
    EXPECT_EQ(relay.requests("/api/installer/debug-report").size(), 1u);
}

}  // namespace
}  // namespace kestrune
