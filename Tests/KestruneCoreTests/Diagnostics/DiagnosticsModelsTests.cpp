#include "Diagnostics/DiagnosticsModels.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(AuthState, OkNeedsBothAKeyAndTheOkCode) {
    struct Case {
        const char* name;
        bool hasApiKey;
        std::vector<std::string> codes;
        bool ok;
    };
    const Case cases[] = {
        {"key and ok code", true, {"AUTH_OK"}, true},
        {"key but only the missing-key code", true, {"AUTH_API_KEY_MISSING"}, false},
        {"ok code without a key", false, {"AUTH_OK"}, false},
        {"no codes", true, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthState state;
        state.hasApiKey = c.hasApiKey;
        state.codes = c.codes;
        EXPECT_EQ(state.ok(), c.ok);
    }
}

TEST(ApiCheckCategory, RawValuesRoundTripAndOnlyExactTextMatches) {
    for (ApiCheckCategory category : apiCheckCategoryAllCases) {
        EXPECT_EQ(apiCheckCategoryFromRawValue(rawValue(category)), category);
    }
    EXPECT_EQ(rawValue(ApiCheckCategory::apiKeyGroupOrModelUnavailable),
              "API_KEY_GROUP_OR_MODEL_UNAVAILABLE");
    EXPECT_EQ(apiCheckCategoryFromRawValue("SKIPPED"), ApiCheckCategory::skipped);
    for (const char* text : {"ok", "Skipped", " OK", "OK ", ""}) {
        EXPECT_EQ(apiCheckCategoryFromRawValue(text), std::nullopt) << text;
    }
}

TEST(DiagnosticsConstants, ProxyNamesAreTheLowerCaseFour) {
    const auto& names = DiagnosticsConstants::proxyEnvironmentVariableNames();
    EXPECT_EQ(names,
              (std::set<std::string, std::less<>>{"all_proxy", "http_proxy", "https_proxy", "no_proxy"}));
    EXPECT_FALSE(names.contains("HTTP_PROXY"));
}

TEST(ApiClassification, AbsentAndEmptyErrorCodeDiffer) {
    ApiClassification absent{
        ApiCheckCategory::apiKeyInvalid, 401, "bad key", std::nullopt, "t", std::nullopt, false, ""};
    ApiClassification empty = absent;
    empty.errorCode = "";
    EXPECT_NE(absent, empty);
    empty.errorCode.reset();
    EXPECT_EQ(absent, empty);
}

}  // namespace
}  // namespace kestrune
