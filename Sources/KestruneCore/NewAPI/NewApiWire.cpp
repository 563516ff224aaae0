/*
 * Reads account-service answers as JSON and pulls typed values out of them with Python-like
 * coercions. parseJsonResponse turns a body into a JSONValue; a body that does not parse becomes a
 * JSON string holding the raw text. The other helpers take pointers into that value and treat a
 * null pointer as absent. Numbers stay as literal text until truthy, numericValue or pyInt convert
 * them through the two detail parsers, which accept only a fully consumed literal. pyStr renders
 * any value as text, and firstString uses it so that any non-null scalar can supply a field.
 */
#include "NewAPI/NewApiWire.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "NewAPI/NewApiWireKeys.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune::NewApiWire {

namespace {

std::string trimmed(std::string_view text) {
    return Unicode::trimWhitespaceAndNewlines(text);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of the first significant digit of a decimal literal, saturated far beyond the double
// range; only its sign matters when a conversion ran out of range.
long long decimalMagnitude(std::string_view literal) {
    // Example: "0.0012e5" has no significant integer digit, finds its first significant digit at
    // fraction position 3 for -3, and adds the exponent 5, giving 2 (the value is 120).
    std::size_t i = 0;
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
        ++i;
    }
    long long integerDigits = 0;
    long long firstSignificant = 0;  // position counted from the decimal point
    bool found = false;
    for (; i < literal.size() && isDigit(literal[i]); ++i) {
        if (!found && literal[i] != '0') {
            found = true;
            firstSignificant = integerDigits;
        }
        // Digit counts saturate so a huge run of digits cannot overflow; the cap lies far beyond
        // any double exponent.
        integerDigits = std::min(integerDigits + 1, 1'000'000'000LL);
    }
    long long magnitude = 0;
    if (found) {
        // Example: "0450" sets firstSignificant to 1 and integerDigits to 4, giving 4 - 1 - 1 = 2.
        magnitude = integerDigits - 1 - firstSignificant;
    }
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        long long fractionDigits = 0;
        for (; i < literal.size() && isDigit(literal[i]); ++i) {
            fractionDigits = std::min(fractionDigits + 1, 1'000'000'000LL);
            if (!found && literal[i] != '0') {
                found = true;
                magnitude = -fractionDigits;
            }
        }
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
            negative = literal[i] == '-';
            ++i;
        }
        long long exponent = 0;
        for (; i < literal.size() && isDigit(literal[i]); ++i) {
            // The cap keeps exponent * 10 + 9 well inside long long, and the sum with the digit
            // magnitude stays inside it too.
            exponent = std::min(exponent * 10 + (literal[i] - '0'), 1'000'000'000LL);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

namespace detail {

std::optional<std::int64_t> parseDecimalInt64(std::string_view text) {
    // std::from_chars does not accept a leading '+', so it is stripped here, and the rest must
    // begin with a digit.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || !isDigit(text.front())) {
            return std::nullopt;  // "+-1" must not pass as "-1"
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters ("12a", "1.0") or a value outside int64 reject the whole text.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> parseDouble(std::string_view literal) {
    double value = 0;
    const auto [end, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The whole literal must be consumed; an empty literal fails here as well.
    if (end != literal.data() + literal.size() || literal.empty()) {
        return std::nullopt;
    }
    // On overflow or underflow from_chars leaves `value` untouched, so the sign of the decimal
    // magnitude decides the result: "1e400" gives +infinity, and "-1e-400" gives -0.0.
    if (error == std::errc::result_out_of_range) {
        const bool negative = literal.front() == '-';
        if (decimalMagnitude(literal) > 0) {
            return negative ? -std::numeric_limits<double>::infinity()
                            : std::numeric_limits<double>::infinity();
        }
        return negative ? -0.0 : 0.0;
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace detail

std::optional<JSONValue> parseJsonResponse(std::string_view text) {
    // A blank body counts as no answer.
    if (trimmed(text).empty()) {
        return std::nullopt;
    }
    JSONValue parsed;
    try {
        parsed = PythonJSON::parse(text);
    } catch (const PythonJSONError&) {
        // Unparseable text is kept as a string value so errorMessage can still show it.
        return JSONValue::string(std::string(text));
    }
    // A literal JSON null is treated like an empty body.
    if (parsed.isNull()) {
        return std::nullopt;
    }
    return parsed;
}

std::string errorMessage(const JSONValue* value, std::string_view fallback) {
    if (value == nullptr) {
        return std::string(fallback);
    }
    // For an object, tries a non-blank message member first. Next it tries the error member: that
    // member's own message when it is an object, or the member itself when it is a string. Every
    // other case yields the fallback.
    if (value->isObject()) {
        if (const JSONValue* message = (*value)[NewApiWireKeys::message]) {
            if (const std::string* text = message->stringValue()) {
                std::string result = trimmed(*text);
                if (!result.empty()) {
                    return result;
                }
            }
        }
        const JSONValue* error = (*value)[NewApiWireKeys::error];
        // An object with no usable message and no error member falls back at once.
        if (error == nullptr) {
            return std::string(fallback);
        }
        const std::string* text = nullptr;
        if (error->isObject()) {
            if (const JSONValue* inner = (*error)[NewApiWireKeys::message]) {
                text = inner->stringValue();
            }
        } else {
            text = error->stringValue();
        }
        if (text != nullptr) {
            std::string result = trimmed(*text);
            if (!result.empty()) {
                return result;
            }
        }
        return std::string(fallback);
    }
    // A bare string answer, such as unparseable text wrapped by parseJsonResponse, is its own
    // message once trimmed.
    if (const std::string* text = value->stringValue()) {
        std::string result = trimmed(*text);
        if (!result.empty()) {
            return result;
        }
    }
    return std::string(fallback);
}

// Follows Python truthiness: null, empty containers, empty strings, zero and false are false.
bool truthy(const JSONValue* value) {
    if (value == nullptr) {
        return false;
    }
    switch (value->kind()) {
        case JSONValue::Kind::null:
            return false;
        case JSONValue::Kind::object:
            return !value->objectValue()->empty();
        case JSONValue::Kind::array:
            return !value->arrayValue()->empty();
        case JSONValue::Kind::string:
            return !value->stringValue()->empty();
        // The number is parsed from its literal, so "0.0" and "-0e5" are false; a literal that
        // fails to parse is false as well.
        case JSONValue::Kind::number: {
            const auto number = detail::parseDouble(*value->numberText());
            return number && *number != 0;
        }
        case JSONValue::Kind::boolean:
            return *value->boolValue();
    }
    return false;
}

std::optional<std::string> optionalString(const JSONValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    // Only string values count; a number is not converted, and a blank string counts as absent.
    const std::string* text = value->stringValue();
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string result = trimmed(*text);
    if (result.empty()) {
        return std::nullopt;
    }
    return result;
}

std::vector<JSONValue> sessionMappings(const JSONValue* value) {
    std::vector<JSONValue> mappings;
    if (value == nullptr || !value->isObject()) {
        return mappings;
    }
    // The top-level object comes first, so firstString prefers its keys over those of the nested
    // objects.
    mappings.push_back(*value);
    // Nested objects follow in the listed key order; a member that is missing or is not an object
    // is skipped.
    for (const std::string_view key : NewApiWireKeys::sessionNestedObjectKeys) {
        const JSONValue* nested = (*value)[key];
        if (nested != nullptr && nested->isObject()) {
            mappings.push_back(*nested);
        }
    }
    return mappings;
}

std::optional<std::string> firstString(const std::vector<JSONValue>& mappings,
                                       std::span<const std::string_view> keys) {
    // Mappings form the outer loop and keys the inner one: every key is tried in the first mapping
    // before any key in the next.
    for (const auto& mapping : mappings) {
        if (!mapping.isObject()) {
            continue;
        }
        for (const std::string_view key : keys) {
            const JSONValue* value = mapping[key];
            if (value == nullptr || value->isNull()) {
                continue;
            }
            // Non-string scalars qualify too: 42 becomes "42", true becomes "True", and containers
            // give canonical JSON.
            std::string text = trimmed(pyStr(*value));
            if (!text.empty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> numericValue(const JSONValue* value) {
    const std::string* literal = value != nullptr ? value->numberText() : nullptr;
    if (literal == nullptr) {
        return std::nullopt;
    }
    // An integer literal is taken exactly; a double would lose precision beyond 2^53.
    if (const auto integer = detail::parseDecimalInt64(*literal)) {
        return integer;
    }
    // Literals with a fraction or an exponent go through double and are truncated toward zero:
    // "3.9" gives 3, "-2.5e0" gives -2, and "1e19" gives nothing.
    const auto number = detail::parseDouble(*literal);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    // -2^63 itself fits; the double just below it and 2^63 do not.
    constexpr double limit = 9223372036854775808.0;
    const double truncated = std::trunc(*number);
    if (!(truncated >= -limit && truncated < limit)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(truncated);
}

std::vector<JSONValue> tokenItems(const JSONValue* value) {
    if (value == nullptr) {
        return {};
    }
    // A bare array is the token list itself.
    if (const JSONValue::Array* array = value->arrayValue()) {
        return *array;
    }
    if (!value->isObject()) {
        return {};
    }
    // Container keys are tried in order, before the data key; a member that is present but not an
    // array is skipped.
    for (const std::string_view key : NewApiWireKeys::tokenListContainerKeys) {
        const JSONValue* member = (*value)[key];
        if (member != nullptr && member->arrayValue() != nullptr) {
            return *member->arrayValue();
        }
    }
    const JSONValue* data = (*value)[NewApiWireKeys::data];
    if (data != nullptr && data->arrayValue() != nullptr) {
        return *data->arrayValue();
    }
    return {};
}

std::optional<std::int64_t> pyInt(const JSONValue* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    switch (value->kind()) {
        case JSONValue::Kind::string:
            // A string is trimmed and must be a whole decimal integer: " 42 " gives 42, while
            // "4.2" gives nothing.
            return detail::parseDecimalInt64(trimmed(*value->stringValue()));
        case JSONValue::Kind::number:
            return numericValue(value);
        case JSONValue::Kind::boolean:
            // Booleans count as 1 and 0, as in Python.
            return *value->boolValue() ? 1 : 0;
        // Null, objects and arrays give no integer.
        default:
            return std::nullopt;
    }
}

std::string pyStr(const JSONValue& value) {
    switch (value.kind()) {
        case JSONValue::Kind::string:
            return *value.stringValue();
        case JSONValue::Kind::number:
            // A number gives its stored literal text unchanged, with no reformatting.
            return *value.numberText();
        case JSONValue::Kind::boolean:
            // Booleans and null use Python's spellings, so a true flag read through firstString
            // reads "True".
            return *value.boolValue() ? "True" : "False";
        case JSONValue::Kind::null:
            return "None";
        case JSONValue::Kind::object:
        case JSONValue::Kind::array:
            return PythonJSON::dumpsCanonical(value);
    }
    return {};
}

}  // namespace kestrune::NewApiWire
