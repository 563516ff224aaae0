/*
 * Drives `RealInstallerEngine` through the account steps (`authenticateAccount`, `redeemCode`,
 * `getOrCreateAPIKey`) against fake collaborators for the apikey, login and register modes. Each
 * run is drained to its end, and the events of those three steps plus the terminating error are
 * compared with expected sequences. Other tests read the fake client's call log to check how keys
 * and codes are trimmed and prefixed before they go out. They also check that passwords and keys
 * never show in event texts. A fixed clock keeps runs repeatable.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Engine/RealInstallerEngine.h"
#include "NewAPI/NewApiError.h"
#include "Support/BackgroundTasks.h"
#include "Support/Cancellation.h"
#include "Support/FakeEngineCollaborators.h"
#include "Support/InstallStreamDrain.h"

namespace kestrune {
namespace {

using S = InstallStep;
using T = InstallStatus;
using testing::drain;
using testing::SeenEvent;
using Events = std::vector<SeenEvent>;
using Mode = AccountInput::Mode;

// Every mode's first account event is this opening message, so all expected sequences share it.
constexpr const char* kOpening = "正在连接 NewAPI 服务：https://relay.test";

// Fills every field any mode reads, so each case changes only what it tests; the password `pw` is
// what later shows as `[REDACTED]`, e.g. "risk pw" becomes "risk [REDACTED]".
AccountInput input(Mode mode) {
    AccountInput in;
    in.mode = mode;
    in.username = "user";
    in.email = "u@example.com";
    in.password = "pw";
    in.verificationCode = "123456";
    return in;
}

// The events of steps 2 to 4 only.
Events accountEvents(const testing::DrainedStream& drained) {
    // Keeps only the three account steps, so events of other steps never enter the comparisons.
    Events out;
    for (const auto& entry : drained.seen()) {
        const auto step = std::get<0>(entry);
        if (step == S::authenticateAccount || step == S::redeemCode || step == S::getOrCreateAPIKey) {
            out.push_back(entry);
        }
    }
    return out;
}

// `rfind(prefix, 0) == 0` is a starts-with test: the prefix "redeem" matches a logged "redeem:R1"
// and nothing that merely contains it later.
bool called(const testing::FakeEngineCollaborators& fakes, const std::string& prefix) {
    for (const auto& call : fakes.log->calls()) {
        if (call.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

class RealInstallerAccountStepsTest : public ::testing::Test {
protected:
    void TearDown() override { BackgroundTasks::joinAll(); }
    // The clock is fixed at the `system_clock` epoch, so any time the engine reads is the same on
    // every run.
    std::shared_ptr<const WallClock> clock =
        std::make_shared<FixedWallClock>(std::chrono::system_clock::time_point{});
};

TEST_F(RealInstallerAccountStepsTest, EventSequencesOfTheThreeModes) {
    struct Case {
        const char* name;
        AccountInput input;
        // An empty `arrange` leaves the fakes' defaults, under which login and register succeed
        // and an install key is returned.
        std::function<void(testing::FakeEngineCollaborators&)> arrange;
        Events expected;
        std::optional<InstallError> error;
    };
    auto apikey = input(Mode::apikey);
    // The padded key is trimmed before use, and the redeem code is ignored because apikey mode
    // skips the redeem step.
    apikey.apiKey = "  abc123 \n";
    apikey.redeemCode = "IGNORED";
    auto registering = input(Mode::register_);
    // A padded redeem code makes the register case run the redeem step instead of skipping it.
    registering.redeemCode = " R1 ";
    const Case cases[] = {
        {"api key mode",
         apikey,
         {},
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::running, "正在校验 API key..."},
          {S::authenticateAccount, T::running, "已上传安装风险指纹。"},
          {S::authenticateAccount, T::succeeded, "API key 校验通过"},
          {S::redeemCode, T::skipped, "使用 API Key 模式，已跳过充值码"},
          {S::getOrCreateAPIKey, T::succeeded, "已使用粘贴的 API key：sk-[REDACTED]"}},
         std::nullopt},
        {"log-in without redeem code or drain",
         input(Mode::login),
         {},
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::succeeded, "账号登录成功"},
          {S::redeemCode, T::skipped, "未填写充值码，已跳过"},
          {S::getOrCreateAPIKey, T::running, "正在获取安装用 API key..."},
          {S::getOrCreateAPIKey, T::succeeded, "已获取 API key：sk-[REDACTED]"}},
         std::nullopt},
        {"sign-up with redeem code and drain",
         registering,
         [](auto& f) { f.drain = [] {
                           // Lines from the drain show up as running events of
                           // `authenticateAccount` before its success, with the password masked.
                           return std::vector<std::string>{"risk line 1", "risk pw"};
                       }; },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::running, "risk line 1"},
          {S::authenticateAccount, T::running, "risk [REDACTED]"},
          {S::authenticateAccount, T::succeeded, "账号注册成功"},
          {S::redeemCode, T::running, "正在兑换充值码..."},
          {S::redeemCode, T::succeeded, "充值码兑换完成"},
          {S::getOrCreateAPIKey, T::running, "正在获取安装用 API key..."},
          {S::getOrCreateAPIKey, T::succeeded, "已获取 API key：sk-[REDACTED]"}},
         std::nullopt},
        {"blank pasted key",
         [] {
             auto in = input(Mode::apikey);
             // A key of only whitespace fails the step before any validation call, so only the
             // opening event precedes the failure.
             in.apiKey = " \n\t";
             return in;
         }(),
         {},
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::failed, "API key 不能为空"}},
         InstallError::stepFailed(S::authenticateAccount, "API key 不能为空")},
        {"pasted key without a GPT model",
         [] {
             auto in = input(Mode::apikey);
             in.apiKey = "sk-x";
             return in;
         }(),
         [](auto& f) {
             // A validation result whose first field is false fails the step with a fixed text;
             // the sequence shows no fingerprint upload before it.
             f.client->onValidate = [] { return ApiKeyModelsValidation{false, 3, std::nullopt}; };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::running, "正在校验 API key..."},
          {S::authenticateAccount, T::failed, "API key 无效"}},
         InstallError::stepFailed(S::authenticateAccount, "API key 无效")},
        {"failed fingerprint upload does not stop the run",
         [] {
             // A failed fingerprint upload only adds a running note; validation still succeeds and
             // the later steps follow as in apikey mode.
             auto in = input(Mode::apikey);
             in.apiKey = "sk-x";
             return in;
         }(),
         [](auto& f) { f.client->onFingerprint = [] { return FingerprintUploadResult::failed(); }; },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::running, "正在校验 API key..."},
          {S::authenticateAccount, T::running, "安装风险指纹上传失败（不影响安装）。"},
          {S::authenticateAccount, T::succeeded, "API key 校验通过"},
          {S::redeemCode, T::skipped, "使用 API Key 模式，已跳过充值码"},
          {S::getOrCreateAPIKey, T::succeeded, "已使用粘贴的 API key：sk-[REDACTED]"}},
         std::nullopt},
        {"sign-up needs a code the user left blank",
         [] {
             auto in = input(Mode::register_);
             in.verificationCode = " \t";
             return in;
         }(),
         [](auto& f) {
             // The service asks for email verification and the code is spaces and a tab, so the
             // step fails before any register call.
             f.client->onStatus = [] {
                 NewApiStatus s;
                 s.emailVerification = true;
                 return s;
             };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::failed, "需要邮箱验证码"}},
         InstallError::stepFailed(S::authenticateAccount, "需要邮箱验证码")},
        {"failed sign-up shows the drain first",
         input(Mode::register_),
         [](auto& f) {
             f.drain = [] { return std::vector<std::string>{"risk"}; };
             // The drained line still comes first, and the failure text is generic, so the
             // service's message with `pw` never becomes the error text.
             f.client->onRegister = []() -> NewApiSession { throw NewApiError::client("HTTP 500 pw"); };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::running, "risk"},
          {S::authenticateAccount, T::failed, "NewAPI 请求失败"}},
         InstallError::stepFailed(S::authenticateAccount, "NewAPI 请求失败")},
        {"two-factor log-in",
         input(Mode::login),
         [](auto& f) {
             // A two-factor error from login gets its own failure text rather than the generic
             // request failure.
             f.client->onLogin = []() -> NewApiSession { throw NewApiError::twoFactorRequired("2fa"); };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::failed, "需要两步验证"}},
         InstallError::stepFailed(S::authenticateAccount, "需要两步验证")},
        {"no risk envelope",
         input(Mode::login),
         [](auto& f) {
             // A missing risk envelope likewise maps to its own text.
             f.client->onLogin = []() -> NewApiSession { throw NewApiError::riskEnvelopeRequired("no"); };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::failed, "无法生成安装风险信封"}},
         InstallError::stepFailed(S::authenticateAccount, "无法生成安装风险信封")},
        {"cancelled log-in",
         input(Mode::login),
         [](auto& f) { f.client->onLogin = []() -> NewApiSession { throw CancellationError(); }; },
         {{S::authenticateAccount, T::running, kOpening}, {S::authenticateAccount, T::cancelled, "已取消"}},
         InstallError::cancelled()},
        {"cancelled redeem is a failure of the step",
         [] {
             auto in = input(Mode::login);
             in.redeemCode = "R";
             return in;
         }(),
         [](auto& f) {
             // The same cancellation during redeem is reported as a failure of `redeemCode`, not
             // as a cancelled run.
             f.client->onRedeem = []() -> std::optional<std::int64_t> { throw CancellationError(); };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::succeeded, "账号登录成功"},
          {S::redeemCode, T::running, "正在兑换充值码..."},
          {S::redeemCode, T::failed, "兑换充值码失败"}},
         InstallError::stepFailed(S::redeemCode, "兑换充值码失败")},
        {"blank install key",
         input(Mode::login),
         [](auto& f) { f.client->onInstallKey = [] { return std::string(" \n"); }; },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::succeeded, "账号登录成功"},
          {S::redeemCode, T::skipped, "未填写充值码，已跳过"},
          {S::getOrCreateAPIKey, T::running, "正在获取安装用 API key..."},
          {S::getOrCreateAPIKey, T::failed, "获取 API key 失败"}},
         InstallError::stepFailed(S::getOrCreateAPIKey, "获取 API key 失败")},
        {"client factory throws",
         input(Mode::login),
         [](auto& f) {
             // The factory throws before any client exists, so the step fails right after the
             // opening event.
             f.clientFactory = [](const std::string&) -> std::shared_ptr<NewApiClientProtocol> {
                 throw NewApiError::client("api_origin must not be empty");
             };
         },
         {{S::authenticateAccount, T::running, kOpening},
          {S::authenticateAccount, T::failed, "无法创建 NewAPI 客户端"}},
         InstallError::stepFailed(S::authenticateAccount, "无法创建 NewAPI 客户端")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeEngineCollaborators fakes;
        if (c.arrange) {
            c.arrange(fakes);
        }
        // Each case gets fresh fakes and a fresh engine, so call logs and overrides never leak
        // between cases.
        const auto drained = drain(fakes.makeEngine(clock).run(c.input));
        EXPECT_EQ(accountEvents(drained), c.expected);
        EXPECT_EQ(drained.error, c.error);
    }
}

// The key pattern stops at a character outside its class; the success text must not show what follows, nor
// may a password that is part of the mark garble it.
TEST_F(RealInstallerAccountStepsTest, SuccessTextsShowNothingOfTheKeyAfterThePrefix) {
    for (const std::string key : {"abc def", "sk-abc def!", "密钥abc", "sk-a\tb"}) {
        SCOPED_TRACE(key);
        {
            // The pasted-key path trims and prefixes the key itself, so the same odd keys are
            // checked where the engine builds the text from user input.
            auto pasted = input(Mode::apikey);
            pasted.apiKey = key;
            pasted.password = "ACT";
            testing::FakeEngineCollaborators fakes;
            const auto events = accountEvents(drain(fakes.makeEngine(clock).run(pasted)));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(),
                      SeenEvent(S::getOrCreateAPIKey, T::succeeded, "已使用粘贴的 API key：sk-[REDACTED]"));
        }
        {
            auto login = input(Mode::login);
            login.password = "ACT";
            testing::FakeEngineCollaborators fakes;
            // The login path gets the same keys back from the install-key call, checking the text
            // built from a service answer.
            fakes.client->onInstallKey = [key] { return key; };
            const auto events = accountEvents(drain(fakes.makeEngine(clock).run(login)));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(),
                      SeenEvent(S::getOrCreateAPIKey, T::succeeded, "已获取 API key：sk-[REDACTED]"));
        }
    }
}

TEST_F(RealInstallerAccountStepsTest, CallsGoOutAsTheRulesSay) {
    {
        // " abc \n" is trimmed to "abc" and prefixed once to "sk-abc" for validation, fingerprint
        // and reconcile; apikey mode calls neither redeem nor status.
        SCOPED_TRACE("pasted key is trimmed and prefixed once");
        testing::FakeEngineCollaborators fakes;
        auto in = input(Mode::apikey);
        in.apiKey = " abc \n";
        drain(fakes.makeEngine(clock).run(in));
        EXPECT_TRUE(called(fakes, "validateApiKey:sk-abc"));
        EXPECT_TRUE(called(fakes, "uploadFingerprint:sk-abc"));
        EXPECT_TRUE(called(fakes, "reconcileAuth:sk-abc|"));
        EXPECT_FALSE(called(fakes, "redeem"));
        EXPECT_FALSE(called(fakes, "status"));
    }
    {
        // The status call fails, so the engine cannot know a code is needed and sends the two
        // spaces unchanged, and the run succeeds.
        SCOPED_TRACE("blank code with an unreadable status goes to the service as entered");
        testing::FakeEngineCollaborators fakes;
        fakes.client->onStatus = []() -> NewApiStatus { throw NewApiError::client("down"); };
        auto in = input(Mode::register_);
        in.verificationCode = "  ";
        const auto drained = drain(fakes.makeEngine(clock).run(in));
        EXPECT_TRUE(called(fakes, "register:user|pw|u@example.com|  "));
        EXPECT_EQ(drained.error, std::nullopt);
    }
    {
        // Spaces and tabs count as a blank code, but "\n" counts as filled; login never checks the
        // code, so an empty one passes.
        SCOPED_TRACE("a code of line breaks counts as filled; log-in never needs one");
        for (const auto mode : {Mode::register_, Mode::login}) {
            testing::FakeEngineCollaborators fakes;
            fakes.client->onStatus = [] {
                NewApiStatus s;
                s.emailVerification = true;
                return s;
            };
            auto in = input(mode);
            in.verificationCode = mode == Mode::register_ ? "\n" : "";
            EXPECT_EQ(drain(fakes.makeEngine(clock).run(in)).error, std::nullopt);
        }
    }
    {
        // The redeem code goes out as "R1", and the install key " raw \n" is trimmed and given the
        // prefix, becoming "sk-raw".
        SCOPED_TRACE("redeem code is sent trimmed; the key without prefix gets one");
        testing::FakeEngineCollaborators fakes;
        fakes.client->onInstallKey = [] { return std::string(" raw \n"); };
        auto in = input(Mode::login);
        in.redeemCode = " R1 ";
        drain(fakes.makeEngine(clock).run(in));
        EXPECT_TRUE(called(fakes, "redeem:R1"));
        EXPECT_TRUE(called(fakes, "reconcileAuth:sk-raw|"));
    }
    {
        SCOPED_TRACE("no GPT model: no fingerprint upload");
        testing::FakeEngineCollaborators fakes;
        // A default-constructed validation result, which the trace calls a key without a GPT
        // model, must skip the fingerprint upload.
        fakes.client->onValidate = [] { return ApiKeyModelsValidation{}; };
        auto in = input(Mode::apikey);
        in.apiKey = "k";
        drain(fakes.makeEngine(clock).run(in));
        EXPECT_FALSE(called(fakes, "uploadFingerprint"));
    }
}

// The service's message ends up on the last event's `redactedDetail` with the password masked,
// while the error keeps the fixed text.
TEST_F(RealInstallerAccountStepsTest, ServiceMessagesBecomeDetailsNeverErrorTexts) {
    testing::FakeEngineCollaborators fakes;
    fakes.client->onLogin = []() -> NewApiSession { throw NewApiError::client("bad password pw"); };
    const auto drained = drain(fakes.makeEngine(clock).run(input(Mode::login)));
    EXPECT_EQ(drained.events.back().redactedDetail, "bad password [REDACTED]");
    EXPECT_EQ(drained.error->message(), "NewAPI 请求失败");
}

}  // namespace
}  // namespace kestrune
