#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSONValue.h"

// Lenient readers of the account service's answers: flags follow Python's truthiness, numbers may come as
// text, a blank text counts as absent, and a value may stand under any of several keys. An absent value is
// a null pointer (or std::nullopt); a JSON null is a value of its own.
namespace kestrune::NewApiWire {

// Blank text gives nothing. Otherwise the whole text is parsed strictly: text that is not JSON becomes a
// JSON string holding it, a JSON null gives nothing.
std::optional<JSONValue> parseJsonResponse(std::string_view text);

// The human text of a failed answer: a non-blank "message" string, else "error" as an object's non-blank
// "message" string or as a non-blank string, else a non-blank string answer; trimmed. Otherwise `fallback`.
std::string errorMessage(const JSONValue* value, std::string_view fallback);

// Absent and null: false; containers and strings: not empty (" " is true); numbers: not zero; booleans.
bool truthy(const JSONValue* value);

// A non-blank string, trimmed; everything else (numbers too) gives nothing.
std::optional<std::string> optionalString(const JSONValue* value);

// The object itself, then its "user", "session" and "data" members that are objects; empty for anything but
// an object.
std::vector<JSONValue> sessionMappings(const JSONValue* value);

// Mapping-major: every key of the first object before any of the second. A present, non-null value turned
// into text by pyStr and trimmed counts when not empty. Mappings that are not objects are passed over.
std::optional<std::string> firstString(const std::vector<JSONValue>& mappings,
                                       std::span<const std::string_view> keys);

// Only a number: its literal as a decimal integer when it is one and fits, else as a finite double truncated
// toward zero when that lies in the signed 64-bit range.
std::optional<std::int64_t> numericValue(const JSONValue* value);

// The token array of a token-list answer: the array itself, or the first array under "items", "tokens",
// "list", else under "data".
std::vector<JSONValue> tokenItems(const JSONValue* value);

// Text: trimmed, an optional sign and decimal digits only; numbers as numericValue; booleans 1 and 0.
std::optional<std::int64_t> pyInt(const JSONValue* value);

// Python's str(): the string untrimmed, the number's literal, "True", "False", "None", containers as
// compact sorted JSON.
std::string pyStr(const JSONValue& value);

inline const JSONValue* pointer(const std::optional<JSONValue>& value) {
    return value ? &*value : nullptr;
}
inline std::string errorMessage(const std::optional<JSONValue>& value, std::string_view fallback) {
    return errorMessage(pointer(value), fallback);
}
inline bool truthy(const std::optional<JSONValue>& value) {
    return truthy(pointer(value));
}
inline std::optional<std::string> optionalString(const std::optional<JSONValue>& value) {
    return optionalString(pointer(value));
}
inline std::vector<JSONValue> sessionMappings(const std::optional<JSONValue>& value) {
    return sessionMappings(pointer(value));
}
inline std::optional<std::int64_t> numericValue(const std::optional<JSONValue>& value) {
    return numericValue(pointer(value));
}
inline std::vector<JSONValue> tokenItems(const std::optional<JSONValue>& value) {
    return tokenItems(pointer(value));
}
inline std::optional<std::int64_t> pyInt(const std::optional<JSONValue>& value) {
    return pyInt(pointer(value));
}

namespace detail {
// An optional sign, then one or more ASCII digits and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimalInt64(std::string_view text);
// A JSON number literal as a double, locale-free: beyond the double range it gives an infinity, below it
// a zero, as a platform text-to-double conversion does. Nothing for text that is not a number.
std::optional<double> parseDouble(std::string_view literal);
}  // namespace detail

}  // namespace kestrune::NewApiWire
