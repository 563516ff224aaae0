/*
 * Pins the install-pipeline domain types: the step enumeration with its raw values, display names
 * and blocking/optional flags; the status and account-mode raw values; AccountInput's redeem-code
 * test and redacted summary; InstallError's text and equality; and FixedWallClock. The raw-value
 * lookups are tested as exact, case-sensitive matches with no trimming.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Domain/AccountInput.h"
#include "Domain/InstallError.h"
#include "Domain/InstallStatus.h"
#include "Domain/InstallStep.h"
#include "Domain/WallClock.h"

namespace kestrune {
namespace {

// The table is in pipeline order and must match installStepAllCases index by index. redeemCode is
// the only optional step, and the last two steps are the only non-blocking ones.
TEST(InstallStep, FourteenStepsInPipelineOrder) {
    struct Row {
        const char* rawValue;
        const char* displayName;
        bool blocking;
        bool optional;
    };
    const Row rows[] = {
        {"loadRemoteConfig", "加载远程配置", true, false},
        {"checkSystem", "检查系统环境", true, false},
        {"authenticateAccount", "登录账户", true, false},
        {"redeemCode", "兑换激活码", true, true},
        {"getOrCreateAPIKey", "获取 API Key", true, false},
        {"checkNode", "检查 Node.js", true, false},
        {"installNode", "安装 Node.js", true, false},
        {"checkNPM", "检查 npm", true, false},
        {"installCodexCLI", "安装 Codex CLI", true, false},
        {"writeAuthJSON", "写入 auth.json", true, false},
        {"writeConfigTOML", "写入 config.toml", true, false},
        {"runDiagnostics", "运行诊断", true, false},
        {"installCodexDesktop", "安装 Codex Desktop", false, false},
        {"complete", "安装完成", false, false},
    };
    // Asserting the count first keeps the indexed loop below from running past the end of
    // installStepAllCases.
    ASSERT_EQ(installStepAllCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const InstallStep step = installStepAllCases[i];
        SCOPED_TRACE(rows[i].rawValue);
        EXPECT_EQ(rawValue(step), rows[i].rawValue);
        EXPECT_EQ(installStepFromRawValue(rows[i].rawValue), step);
        EXPECT_EQ(displayName(step), rows[i].displayName);
        EXPECT_EQ(isBlocking(step), rows[i].blocking);
        EXPECT_EQ(isOptional(step), rows[i].optional);
    }
}

// Each lookup returns nullopt unless the text equals a raw value exactly, so changes in case,
// surrounding spaces and the empty string are all rejected.
TEST(RawValues, MatchOnlyTheExactCaseName) {
    for (const char* text : {"checknode", " checkNode", "checkNode ", "CHECKNODE", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(installStepFromRawValue(text), std::nullopt);
    }
    for (const auto status : installStatusAllCases) {
        EXPECT_EQ(installStatusFromRawValue(rawValue(status)), status);
    }
    EXPECT_EQ(rawValue(InstallStatus::cancelled), "cancelled");
    EXPECT_EQ(installStatusFromRawValue("Failed"), std::nullopt);
    // The enumerator carries a trailing underscore because register is a C++ keyword. Its raw
    // value has no underscore, and the spelled enumerator name is not accepted as input.
    EXPECT_EQ(rawValue(AccountInput::Mode::register_), "register");
    EXPECT_EQ(accountInputModeFromRawValue("apikey"), AccountInput::Mode::apikey);
    EXPECT_EQ(accountInputModeFromRawValue("register_"), std::nullopt);
    EXPECT_EQ(accountInputModeFromRawValue("apiKey"), std::nullopt);
}

// hasRedeemCode is false for nullopt or when only tabs and Unicode space separators remain. A line
// feed or a zero-width space counts as content, because neither is a space separator.
TEST(AccountInput, HasRedeemCodeIgnoresOnlyTabsAndSpaceSeparators) {
    struct Case {
        const char* name;
        std::optional<std::string> code;
        bool expected;
    };
    // No-break space and ideographic space are in the Unicode space-separator category, so they
    // are trimmed like ASCII spaces.
    const Case cases[] = {
        {"absent", std::nullopt, false},
        {"empty", "", false},
        {"three spaces", "   ", false},
        {"tab", "\t", false},
        {"no-break and ideographic spaces", "\u00A0\u3000 ", false},
        {"padded code", " x ", true},
        {"line feed is not trimmed", "\n", true},
        {"zero-width space is not a space separator", "\u200B", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountInput input;
        input.redeemCode = c.code;
        EXPECT_EQ(input.hasRedeemCode(), c.expected);
    }
}

// The positional fields are mode, username, email, password, verificationCode, redeemCode and
// apiKey. Username and email are printed as is.
TEST(AccountInput, RedactedSummaryHidesEverySecret) {
    // Password and verification code print "***" whatever their value. An empty apiKey and a
    // nullopt redeem code print "nil".
    const AccountInput login{AccountInput::Mode::login, "u", "e", "hunter2", "123456", std::nullopt, ""};
    EXPECT_EQ(login.redactedSummary(),
              "AccountInput(mode: login, username: u, email: e, password: ***, verificationCode: ***, "
              "redeemCode: nil, apiKey: nil)");

    // An apiKey of three spaces still prints "***", so the apiKey test is plain emptiness, without
    // the trimming that the redeem code gets.
    const AccountInput keyed{AccountInput::Mode::apikey, "", "", "", "", "CODE-9", "   "};
    EXPECT_EQ(keyed.redactedSummary(),
              "AccountInput(mode: apikey, username: , email: , password: ***, verificationCode: ***, "
              "redeemCode: ***, apiKey: ***)");

    // A tab-only redeem code fails hasRedeemCode and so prints "nil", and the register mode prints
    // without its underscore.
    const AccountInput blankCode{AccountInput::Mode::register_, "n", "m", "", "", "\t", "sk-secret"};
    const std::string summary = blankCode.redactedSummary();
    EXPECT_NE(summary.find("mode: register,"), std::string::npos);
    EXPECT_NE(summary.find("redeemCode: nil"), std::string::npos);
    EXPECT_EQ(summary.find("sk-secret"), std::string::npos);
}

// what() returns the same text as description(). Only stepFailed errors carry a step.
TEST(InstallError, DescribesItselfAndComparesByCaseStepAndMessage) {
    const auto failed = InstallError::stepFailed(InstallStep::checkNode, "node missing");
    EXPECT_EQ(failed.description(), "step checkNode failed: node missing");
    EXPECT_STREQ(failed.what(), "step checkNode failed: node missing");
    EXPECT_EQ(failed.step(), InstallStep::checkNode);
    EXPECT_EQ(InstallError::cancelled().description(), "install cancelled");
    EXPECT_EQ(InstallError::cancelled().step(), std::nullopt);

    // Equality needs the same case, step and message, so a stepFailed error with an empty message
    // still differs from cancelled.
    EXPECT_EQ(InstallError::cancelled(), InstallError::cancelled());
    EXPECT_EQ(failed, InstallError::stepFailed(InstallStep::checkNode, "node missing"));
    EXPECT_NE(failed, InstallError::stepFailed(InstallStep::checkNode, "other"));
    EXPECT_NE(failed, InstallError::stepFailed(InstallStep::checkNPM, "node missing"));
    EXPECT_NE(InstallError::stepFailed(InstallStep::checkNode, ""), InstallError::cancelled());
}

// Calling now() twice through the WallClock base gives the fixed instant both times, so the time
// does not advance between calls.
TEST(WallClock, FixedClockAlwaysReturnsItsTime) {
    const auto fixed = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const FixedWallClock clock(fixed);
    const WallClock& asInterface = clock;
    EXPECT_EQ(asInterface.now(), fixed);
    EXPECT_EQ(asInterface.now(), fixed);
}

}  // namespace
}  // namespace kestrune
