#include "Support/JSONValue.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace kestrune {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

JSONValue JSONValue::object(Object members) {
    JSONValue value;
    value.storage_.emplace<Object>(std::move(members));
    return value;
}

JSONValue JSONValue::array(Array elements) {
    JSONValue value;
    value.storage_.emplace<Array>(std::move(elements));
    return value;
}

JSONValue JSONValue::string(std::string text) {
    JSONValue value;
    value.storage_.emplace<std::string>(std::move(text));
    return value;
}

JSONValue JSONValue::number(std::string_view literal) {
    if (!isNumberLiteral(literal)) {
        throw std::invalid_argument("not a JSON number literal: \"" + std::string(literal) + "\"");
    }
    JSONValue value;
    value.storage_.emplace<Number>(Number{std::string(literal)});
    return value;
}

JSONValue JSONValue::integer(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    JSONValue json;
    json.storage_.emplace<Number>(Number{std::string(buffer, result.ptr)});
    return json;
}

JSONValue JSONValue::boolean(bool flag) {
    JSONValue value;
    value.storage_.emplace<bool>(flag);
    return value;
}

bool JSONValue::isNumberLiteral(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    if (i < n && text[i] == '-') {
        ++i;
    }
    if (i >= n) {
        return false;
    }
    if (text[i] == '0') {
        ++i;
    } else if (text[i] >= '1' && text[i] <= '9') {
        while (i < n && isDigit(text[i])) {
            ++i;
        }
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !isDigit(text[i])) {
            return false;
        }
        while (i < n && isDigit(text[i])) {
            ++i;
        }
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (i >= n || !isDigit(text[i])) {
            return false;
        }
        while (i < n && isDigit(text[i])) {
            ++i;
        }
    }
    return i == n;
}

JSONValue::Kind JSONValue::kind() const {
    if (std::holds_alternative<Object>(storage_)) {
        return Kind::object;
    }
    if (std::holds_alternative<Array>(storage_)) {
        return Kind::array;
    }
    if (std::holds_alternative<std::string>(storage_)) {
        return Kind::string;
    }
    if (std::holds_alternative<Number>(storage_)) {
        return Kind::number;
    }
    if (std::holds_alternative<bool>(storage_)) {
        return Kind::boolean;
    }
    return Kind::null;
}

const JSONValue* JSONValue::operator[](std::string_view key) const {
    const auto* members = objectValue();
    if (members == nullptr) {
        return nullptr;
    }
    const auto found = members->find(std::string(key));
    return found == members->end() ? nullptr : &found->second;
}

const JSONValue::Object* JSONValue::objectValue() const {
    return std::get_if<Object>(&storage_);
}

const JSONValue::Array* JSONValue::arrayValue() const {
    return std::get_if<Array>(&storage_);
}

const std::string* JSONValue::stringValue() const {
    return std::get_if<std::string>(&storage_);
}

const std::string* JSONValue::numberText() const {
    const auto* number = std::get_if<Number>(&storage_);
    return number == nullptr ? nullptr : &number->literal;
}

std::optional<bool> JSONValue::boolValue() const {
    const auto* value = std::get_if<bool>(&storage_);
    return value == nullptr ? std::nullopt : std::optional<bool>(*value);
}

std::optional<std::int64_t> JSONValue::pythonInt() const {
    const auto* text = numberText();
    if (text == nullptr) {
        return std::nullopt;
    }
    std::string_view digits(*text);
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto result = std::from_chars(text->data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kestrune
