/*
 * Tests the classification of API check responses. classify() takes an optional status, the body
 * and a diagnostics catalog. It returns a category together with the status, the parsed error
 * fields, an extracted group name, whether that group is outside the expected groups, and advice
 * text. The other tests cover the helpers that classify() builds on: parseErrorBody() for the
 * message, type and code; extractGroup() and cleanupGroup() for the group name; and
 * matchesPatterns() for the catalog's patterns, looked up under a key.
 */
#include "Diagnostics/ApiResponseClassifier.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {
namespace {

namespace Classifier = ApiResponseClassifier;

// A catalog with one pattern list under each key. Every case in this document classifies against
// it.
DiagnosticsCatalog catalog() {
    DiagnosticsCatalog result;
    result.testModel = "gpt-5";
    result.expectedModelGroupNames = {"codex", "GPT-Plus"};
    result.errorPatterns = {
        // The empty pattern must match nothing, or every answer would be an invalid key.
        {"invalid_key", {"", "Invalid API Key", "无效的令牌"}},
        {"quota_insufficient", {"quota exceeded"}},
        {"upstream_saturated", {"saturated"}},
        {"group_or_model_unavailable", {"no available channel"}},
    };
    return result;
}

// The code is placed in the body unquoted, so callers pass JSON text: the default null, a quoted
// string or a bare number.
std::string errorBody(const std::string& message, const std::string& code = "null") {
    return R"({"error":{"message":")" + message + R"(","type":"new_api_error","code":)" + code + "}}";
}

TEST(ApiResponseClassifier, FirstRuleThatHoldsDecidesTheCategory) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> status;
        std::string body;
        ApiCheckCategory expected;
    };
    const std::string padding(600, 'x');
    const std::string widePadding = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) {
            text += "字";
        }
        return text;
    }();
    // From these cases the rules hold in this order: no status, or a status of zero or less, means
    // unreachable. Next come the invalid-key patterns or 401, then the quota patterns or the
    // insufficient_user_quota code, then 429 or the saturation patterns. After that come the group
    // patterns, or 503 with model_not_found. Any other 2xx status is ok, and everything else is
    // unknown. Patterns are matched without regard to letter case, but the quota error code is
    // compared exactly.
    const Case cases[] = {
        {"no answer beats every pattern", std::nullopt, "Invalid API key",
         ApiCheckCategory::networkUnreachable},
        {"status zero", 0, "{}", ApiCheckCategory::networkUnreachable},
        {"negative status", -1, "", ApiCheckCategory::networkUnreachable},
        {"invalid-key pattern on a 200, any letter case", 200, errorBody("INVALID api key"),
         ApiCheckCategory::apiKeyInvalid},
        {"Chinese invalid-key pattern", 403, "令牌状态：无效的令牌", ApiCheckCategory::apiKeyInvalid},
        {"401 without pattern", 401, "nope", ApiCheckCategory::apiKeyInvalid},
        {"401 beats a quota pattern", 401, "quota exceeded", ApiCheckCategory::apiKeyInvalid},
        {"quota pattern on a 200", 200, "Quota Exceeded", ApiCheckCategory::apiKeyQuotaInsufficient},
        {"quota error code", 400, errorBody("x", R"("insufficient_user_quota")"),
         ApiCheckCategory::apiKeyQuotaInsufficient},
        {"quota error code compared with its letter case", 400,
         errorBody("x", R"("Insufficient_User_Quota")"), ApiCheckCategory::unknownError},
        {"quota pattern beats 429", 429, "quota exceeded", ApiCheckCategory::apiKeyQuotaInsufficient},
        {"429 without pattern", 429, "slow down", ApiCheckCategory::apiUpstreamSaturated},
        {"saturation pattern", 500, "upstream saturated", ApiCheckCategory::apiUpstreamSaturated},
        {"429 beats the group pattern", 429, "no available channel", ApiCheckCategory::apiUpstreamSaturated},
        {"group pattern on a 200", 200, "No available channel",
         ApiCheckCategory::apiKeyGroupOrModelUnavailable},
        {"503 with model_not_found", 503, errorBody("x", R"("model_not_found")"),
         ApiCheckCategory::apiKeyGroupOrModelUnavailable},
        {"503 with another code", 503, errorBody("x", R"("busy")"), ApiCheckCategory::unknownError},
        {"503 without code", 503, errorBody("x"), ApiCheckCategory::unknownError},
        {"model_not_found needs 503", 404, errorBody("x", R"("model_not_found")"),
         ApiCheckCategory::unknownError},
        {"pattern in the error type", 400, R"({"error":{"message":"m","type":"quota exceeded"}})",
         ApiCheckCategory::apiKeyQuotaInsufficient},
        {"pattern in the error code", 400, R"({"error":{"code":"SATURATED"}})",
         ApiCheckCategory::apiUpstreamSaturated},
        {"pattern in the body within 500 characters", 400,
         R"({"error":{"message":"m"},"detail":")" + widePadding + R"( invalid api key"})",
         ApiCheckCategory::apiKeyInvalid},
        {"pattern in the body beyond 500 characters", 400,
         R"({"error":{"message":"m"},"detail":")" + padding + R"( invalid api key"})",
         ApiCheckCategory::unknownError},
        {"plain 2xx", 204, "", ApiCheckCategory::ok},
        {"upper end of 2xx", 299, "fine", ApiCheckCategory::ok},
        {"300", 300, "", ApiCheckCategory::unknownError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Classifier::classify(c.status, c.body, catalog()).category, c.expected);
    }
}

TEST(ApiResponseClassifier, ClassificationCarriesTheBodyFieldsAndTheGroup) {
    const std::string body = errorBody("No available channel for model gpt-5 under group vip", "42");
    // The fields, in order, are: category, status, message, code, type, extracted group, mismatch
    // flag and recommendation. The numeric code 42 is carried as the text "42".
    const ApiClassification expected{
        ApiCheckCategory::apiKeyGroupOrModelUnavailable,
        503,
        "No available channel for model gpt-5 under group vip",
        "42",
        "new_api_error",
        "vip",
        true,
        "当前 token group 为 vip，不在预期 Codex/GPT 分组内；建议将 token group 调整为：codex, GPT-Plus。",
    };
    EXPECT_EQ(Classifier::classify(503, body, catalog()), expected);
}

TEST(ApiResponseClassifier, GroupAndRecommendation) {
    struct Case {
        const char* name;
        std::int64_t status;
        std::string body;
        std::vector<std::string> expectedGroups;
        std::optional<std::string> group;
        bool mismatch;
        std::string recommendation;
    };
    const std::vector<std::string> groups = {"codex", "GPT-Plus"};
    // The group is compared with the expected names without regard to letter case. An empty
    // expected list never gives a mismatch. Advice is given only when there is a mismatch and the
    // category is group-or-model unavailable. When the expected names join to an empty string, the
    // advice falls back to a fixed wording.
    const Case cases[] = {
        // Each part of the search text is searched on its own: a name at the very end of the message must not
        // run on into the body that follows it.
        {"plain-text body ending in the group name", 200, "no available channel under group vip", groups,
         "vip", true,
         "当前 token group 为 vip，不在预期 Codex/GPT 分组内；建议将 token group 调整为：codex, GPT-Plus。"},
        {"JSON body ending in the group name", 200, errorBody("no available channel under group vip"), groups,
         "vip", true,
         "当前 token group 为 vip，不在预期 Codex/GPT 分组内；建议将 token group 调整为：codex, GPT-Plus。"},
        {"expected group in another letter case", 200, "no available channel under group gpt-plus", groups,
         "gpt-plus", false, ""},
        {"Chinese wording", 200, errorBody("no available channel: 该令牌分组 vip 下模型 gpt-5 无可用渠道"),
         groups, "vip", true,
         "当前 token group 为 vip，不在预期 Codex/GPT 分组内；建议将 token group 调整为：codex, GPT-Plus。"},
        {"no expected groups: never a mismatch",
         200,
         "no available channel under group vip",
         {},
         "vip",
         false,
         ""},
        {"expected names that join to nothing",
         200,
         "no available channel under group vip",
         {""},
         "vip",
         true,
         "当前 token group 为 vip，不在预期 Codex/GPT 分组内；建议将 token group 调整为：Codex/GPT。"},
        {"mismatch under another category gives no advice", 429, "slow down under group vip", groups, "vip",
         true, ""},
        {"no group named", 200, "no available channel", groups, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsCatalog withGroups = catalog();
        withGroups.expectedModelGroupNames = c.expectedGroups;
        const ApiClassification result = Classifier::classify(c.status, c.body, withGroups);
        EXPECT_EQ(result.extractedGroup, c.group);
        EXPECT_EQ(result.groupMismatch, c.mismatch);
        EXPECT_EQ(result.recommendation, c.recommendation);
    }
}

TEST(ApiResponseClassifier, ParsesTheErrorBody) {
    struct Case {
        const char* name;
        std::string body;
        ParsedErrorBody expected;
    };
    // Numbers keep the spelling they had in the source, such as 1.50 and 1E3. Booleans become True
    // or False. An object code becomes compact JSON with sorted keys. A null type becomes nullopt,
    // but a missing message inside an error object becomes an empty string. Without an error
    // object and without a top-level message, the message is the body with its surrounding white
    // space trimmed.
    const Case cases[] = {
        {"error object",
         R"({"error":{"message":"m","type":"t","code":"c"},"message":"top"})",
         {"m", "t", "c"}},
        {"number keeps its spelling, Boolean in Python form",
         R"({"error":{"type":true,"code":401}})",
         {"", "True", "401"}},
        {"number spelling",
         R"({"error":{"message":1.50,"type":false,"code":1E3}})",
         {"1.50", "False", "1E3"}},
        {"object code in compact canonical form",
         R"({"error":{"code":{"b": [1, 2], "a": "é"}, "type": null}})",
         {"", std::nullopt, R"({"a":"é","b":[1,2]})"}},
        {"error as text falls back to the top-level message",
         R"({"error":"boom","message":"top"})",
         {"top", std::nullopt, std::nullopt}},
        {"error as text without message gives the body",
         " {\"error\":\"boom\"}\n",
         {R"({"error":"boom"})", std::nullopt, std::nullopt}},
        {"not JSON", "  Bad Gateway \r\n", {"Bad Gateway", std::nullopt, std::nullopt}},
        {"not an object", " [1] ", {"[1]", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Classifier::parseErrorBody(c.body), c.expected);
    }
}

TEST(ApiResponseClassifier, ExtractsTheGroupName) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> expected;
    };
    // The English phrase is matched without regard to letter case. The name ends at " (", at a
    // line break or at the end of the text, and spaces inside the name are kept. The Chinese form
    // takes the word between the simplified or traditional group word and the word that follows
    // the name. An English match wins even when a Chinese match comes earlier in the text.
    const Case cases[] = {
        {"before an opening parenthesis", "no channel under group vip (distributor)", "vip"},
        {"at the end of the text", "no channel under group  vip", "vip"},
        {"before a final line break", "no channel under group vip\n", "vip"},
        {"name with inner spaces", "Under Group my vip (x)", "my vip"},
        {"trailing Chinese full stop", "under group vip。", "vip"},
        {"trailing full-width comma", "UNDER GROUP vip，", "vip"},
        {"Chinese wording", "该令牌分组 default 下模型 gpt-5 无可用渠道", "default"},
        {"traditional group word", "分組  default  下模型", "default"},
        {"English wins over an earlier Chinese match", "分组 cn 下模型 x; under group en", "en"},
        {"only punctuation", "under group 。", std::nullopt},
        {"nothing named", "no available channel", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Classifier::extractGroup(c.text), c.expected);
    }
}

TEST(ApiResponseClassifier, CleansUpGroupNames) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // Punctuation is stripped only from the two ends. For example, "。 vip ，" has no outer white
    // space to trim, so only the two punctuation marks go, which leaves " vip ". A name that is
    // left empty becomes nullopt.
    const Case cases[] = {
        {" vip。\n", "vip"},
        // White space is trimmed before the punctuation, so space inside the punctuation stays.
        {" vip 。\n", "vip "},
        {"。 vip ，", " vip "},
        {".,vip.。", "vip"},
        {"v.i.p", "v.i.p"},
        {"..，。", std::nullopt},
        {" \t", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Classifier::cleanupGroup(c.text), c.expected);
    }
}

TEST(ApiResponseClassifier, MatchesPatternsOnlyUnderTheirKey) {
    // Patterns match anywhere in the text without regard to letter case, but only the patterns
    // stored under the given key count. A key the catalog lacks never matches.
    EXPECT_TRUE(Classifier::matchesPatterns("Some QUOTA EXCEEDED here", catalog(), "quota_insufficient"));
    EXPECT_FALSE(Classifier::matchesPatterns("quota exceeded", catalog(), "invalid_key"));
    EXPECT_FALSE(Classifier::matchesPatterns("quota exceeded", catalog(), "unknown_key"));
}

}  // namespace
}  // namespace kestrune
