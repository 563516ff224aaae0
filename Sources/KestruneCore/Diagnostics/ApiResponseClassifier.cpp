/*
 * Classifies the outcome of one API test request into an ApiCheckCategory, with advice when the
 * response names an unexpected token group. classify uses parseErrorBody to get the message, type
 * and code from the body. It joins these with the start of the raw body into one search text, then
 * tests the catalog's error patterns and the status code in a fixed priority order. Separately, it
 * extracts a group name part by part and compares it with the catalog's expected groups. Both
 * regexes are built once as function-local statics. JSON and regex failures fall back to weaker
 * results instead of throwing.
 */
#include "Diagnostics/ApiResponseClassifier.h"

#include <array>
#include <exception>
#include <set>
#include <utility>

#include "Support/JSONValue.h"
#include "Support/PythonJSON.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"

namespace kestrune::ApiResponseClassifier {

namespace {

constexpr std::string_view kRecommendationPrefix = "当前 token group 为 ";
constexpr std::string_view kRecommendationMiddle = "，不在预期 Codex/GPT 分组内；建议将 token group 调整为：";
constexpr std::string_view kRecommendationFallbackGroups = "Codex/GPT";
constexpr std::string_view kRecommendationEnd = "。";
constexpr std::string_view kQuotaErrorCode = "insufficient_user_quota";
constexpr std::string_view kModelNotFoundErrorCode = "model_not_found";
// The count is in grapheme clusters (Unicode::graphemePrefix), which keeps the search text bounded
// however long the body is.
constexpr std::size_t kBodyCharactersSearched = 500;
// The ASCII and full-width forms of both the comma and the period are listed. At each end, the
// first mark in this order that matches is the one removed.
constexpr std::array<std::string_view, 4> kGroupPunctuation = {"。", ",", ".", "，"};
const Regex& englishGroup() {
    // The lazy capture stops at the first "(" that follows optional spaces, or where `$` matches.
    // For example, "Under group vip (x)" captures "vip", with letter case ignored.
    static const Regex pattern(R"(under group\s+(.+?)(?:\s*\(|$))", Regex::caseInsensitive);
    return pattern;
}

const Regex& chineseGroup() {
    // Either form of the second character matches. The lazy capture takes the shortest text
    // between the whitespace after it and the whitespace before the closing word.
    static const Regex pattern(R"(分[组組]\s+(.+?)\s+下模型)");
    return pattern;
}

// The first match's group 1: absent when nothing matches. A match the engine gives up on (or a text too
// long for it) counts as none: the group only feeds advice, and the classifier must not fail on a hostile
// body.
std::optional<std::optional<std::string>> firstGroup(const Regex& pattern, std::string_view text) {
    // The nested optional separates two cases: the outer one is absent when nothing matched, and
    // the inner one is absent when a match leaves group 1 unset.
    try {
        if (auto match = pattern.firstMatch(text)) {
            return match->group(1);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Absent and JSON null give nothing. Strings come back as they are, and numbers keep their literal
// text, so 1.50 stays "1.50". Booleans are spelled "True" or "False", and arrays and objects give
// their canonical JSON dump.
std::optional<std::string> scalarString(const JSONValue* value) {
    if (value == nullptr || value->isNull()) {
        return std::nullopt;
    }
    if (const auto* text = value->stringValue()) {
        return *text;
    }
    if (const auto* number = value->numberText()) {
        return *number;
    }
    if (const auto flag = value->boolValue()) {
        return *flag ? "True" : "False";
    }
    return PythonJSON::dumpsCanonical(*value);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            result += separator;
        }
        result += items[i];
    }
    return result;
}

}  // namespace

ApiClassification classify(const std::optional<std::int64_t>& statusCode, std::string_view body,
                           const DiagnosticsCatalog& catalog) {
    ParsedErrorBody parsed = parseErrorBody(body);

    std::vector<std::string> parts;
    // The parts are code, type, message, then the body prefix. Absent or empty parts are skipped,
    // so the joined text never has doubled spaces.
    for (const auto& part :
         {parsed.errorCode, parsed.errorType, std::optional<std::string>(parsed.message),
          std::optional<std::string>(Unicode::graphemePrefix(body, kBodyCharactersSearched))}) {
        if (part && !part->empty()) {
            parts.push_back(*part);
        }
    }
    const std::string searchText = joined(parts, " ");

    // Part by part: a group name that ends the message would otherwise run on into the body after it.
    std::optional<std::string> extractedGroup = extractGroup(parts);
    const bool groupMismatch = isGroupMismatch(extractedGroup, catalog);

    const auto matches = [&](std::string_view key) { return matchesPatterns(searchText, catalog, key); };
    // Defaulting to 0 makes an absent status and a non-positive one both count as
    // networkUnreachable.
    const auto status = statusCode.value_or(0);
    ApiCheckCategory category;
    // The order of these tests is the priority. A 429 whose text matches an invalid-key pattern is
    // apiKeyInvalid, and a 200 whose text matches a quota pattern is apiKeyQuotaInsufficient, not
    // ok.
    if (!statusCode || status <= 0) {
        category = ApiCheckCategory::networkUnreachable;
    } else if (matches(ErrorPatternKeys::invalidKey) || status == 401) {
        category = ApiCheckCategory::apiKeyInvalid;
    } else if (matches(ErrorPatternKeys::quotaInsufficient) || parsed.errorCode == kQuotaErrorCode) {
        category = ApiCheckCategory::apiKeyQuotaInsufficient;
    } else if (matches(ErrorPatternKeys::upstreamSaturated) || status == 429) {
        category = ApiCheckCategory::apiUpstreamSaturated;
    } else if (matches(ErrorPatternKeys::groupOrModelUnavailable) ||
               (status == 503 && parsed.errorCode == kModelNotFoundErrorCode)) {
        category = ApiCheckCategory::apiKeyGroupOrModelUnavailable;
    } else if (status >= 200 && status <= 299) {
        category = ApiCheckCategory::ok;
    } else {
        category = ApiCheckCategory::unknownError;
    }

    std::string recommendation;
    if (category == ApiCheckCategory::apiKeyGroupOrModelUnavailable && groupMismatch && extractedGroup &&
        !extractedGroup->empty()) {
        std::string expected = joined(catalog.expectedModelGroupNames, ", ");
        // The joined list can still be empty, for example when the only expected name is an empty
        // string; the fallback text is used then.
        if (expected.empty()) {
            expected = kRecommendationFallbackGroups;
        }
        recommendation = std::string(kRecommendationPrefix) + *extractedGroup +
                         std::string(kRecommendationMiddle) + expected + std::string(kRecommendationEnd);
    }

    return ApiClassification{
        category,
        statusCode,
        std::move(parsed.message),
        std::move(parsed.errorCode),
        std::move(parsed.errorType),
        std::move(extractedGroup),
        groupMismatch,
        std::move(recommendation),
    };
}

ParsedErrorBody parseErrorBody(std::string_view body) {
    // The trimmed raw body becomes the message, with no type or code. It is used for a non-JSON
    // body, a non-object body, or an object with neither a usable "error" nor "message".
    ParsedErrorBody fallback{Unicode::trimWhitespaceAndNewlines(body), std::nullopt, std::nullopt};
    JSONValue value;
    try {
        value = PythonJSON::parse(body);
    } catch (const std::exception&) {
        return fallback;
    }
    if (!value.isObject()) {
        return fallback;
    }
    // A nested "error" object wins even without a message: the message defaults to "", and the
    // top-level "message" is not consulted.
    if (const JSONValue* error = value["error"]; error != nullptr && error->isObject()) {
        return ParsedErrorBody{scalarString((*error)["message"]).value_or(""), scalarString((*error)["type"]),
                               scalarString((*error)["code"])};
    }
    if (auto message = scalarString(value["message"])) {
        return ParsedErrorBody{std::move(*message), std::nullopt, std::nullopt};
    }
    return fallback;
}

std::optional<std::string> extractGroup(std::string_view text) {
    // The English pattern is tried first over the whole text. The first pattern that matches
    // decides, even when cleanup leaves nothing; the Chinese pattern is not tried then.
    for (const Regex* pattern : {&englishGroup(), &chineseGroup()}) {
        if (auto group = firstGroup(*pattern, text)) {
            return *group ? cleanupGroup(**group) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> extractGroup(const std::vector<std::string>& texts) {
    for (const Regex* pattern : {&englishGroup(), &chineseGroup()}) {
        for (const auto& text : texts) {
            if (auto group = firstGroup(*pattern, text)) {
                return *group ? cleanupGroup(**group) : std::nullopt;
            }
        }
    }
    return std::nullopt;
}

// Whitespace is trimmed only once, before the marks are stripped. So "，vip。" gives "vip", but " 。
// vip" gives " vip".
std::optional<std::string> cleanupGroup(std::string_view text) {
    const std::string trimmed = Unicode::trimWhitespaceAndNewlines(text);
    std::string_view rest = trimmed;
    const auto stripOne = [&](bool fromFront) {
        for (std::string_view mark : kGroupPunctuation) {
            if (fromFront ? rest.starts_with(mark) : rest.ends_with(mark)) {
                fromFront ? rest.remove_prefix(mark.size()) : rest.remove_suffix(mark.size());
                return true;
            }
        }
        return false;
    };
    while (stripOne(true)) {
    }
    while (stripOne(false)) {
    }
    if (rest.empty()) {
        return std::nullopt;
    }
    return std::string(rest);
}

bool isGroupMismatch(const std::optional<std::string>& group, const DiagnosticsCatalog& catalog) {
    if (!group || group->empty()) {
        return false;
    }
    // Names are lowercased into a set, so duplicates and case variants count once.
    std::set<std::string> expected;
    for (const auto& name : catalog.expectedModelGroupNames) {
        expected.insert(Unicode::lowercased(name));
    }
    // An empty expected list never reports a mismatch.
    return !expected.empty() && !expected.contains(Unicode::lowercased(*group));
}

bool matchesPatterns(std::string_view text, const DiagnosticsCatalog& catalog, std::string_view key) {
    const auto found = catalog.errorPatterns.find(std::string(key));
    if (found == catalog.errorPatterns.end()) {
        return false;
    }
    const std::string lowered = Unicode::lowercased(text);
    for (const auto& pattern : found->second) {
        // Empty patterns are skipped because an empty pattern would be found in every text.
        if (!pattern.empty() && lowered.find(Unicode::lowercased(pattern)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrune::ApiResponseClassifier
