#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Diagnostics/DiagnosticsModels.h"

namespace kestrune {

// The error fields of an API answer's body.
struct ParsedErrorBody {
    std::string message;
    std::optional<std::string> errorType;
    std::optional<std::string> errorCode;

    bool operator==(const ParsedErrorBody&) const = default;
};

// Turns the outcome of one API test request into a verdict. Stateless; nothing here throws.
namespace ApiResponseClassifier {

// `statusCode` is absent when no answer arrived.
ApiClassification classify(const std::optional<std::int64_t>& statusCode, std::string_view body,
                           const DiagnosticsCatalog& catalog);

ParsedErrorBody parseErrorBody(std::string_view body);

// The token group an error text names, cleaned; the English wording wins whenever it is present.
std::optional<std::string> extractGroup(std::string_view text);
// The same over several texts, each searched on its own so that a name at the end of one text cannot run
// on into the next; the English wording is sought in all of them before the Chinese one, and the first
// text that matches decides.
std::optional<std::string> extractGroup(const std::vector<std::string>& texts);

// Trims white space, then the punctuation "。", ",", "." and "，" at both ends; nothing left gives absent.
std::optional<std::string> cleanupGroup(std::string_view text);

// True when a group is named and the catalog expects others (letter case ignored).
bool isGroupMismatch(const std::optional<std::string>& group, const DiagnosticsCatalog& catalog);

// True when one of the catalog's patterns under `key` occurs in `text`, letter case ignored.
bool matchesPatterns(std::string_view text, const DiagnosticsCatalog& catalog, std::string_view key);

}  // namespace ApiResponseClassifier

}  // namespace kestrune
