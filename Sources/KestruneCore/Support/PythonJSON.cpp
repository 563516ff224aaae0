#include "Support/PythonJSON.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "Support/Unicode.h"

namespace kestrune {

PythonJSONError::PythonJSONError(Kind kind, std::string message)
    : kind_(kind),
      message_(std::move(message)),
      description_(kind_ == Kind::syntax ? "syntax(\"" + message_ + "\")" : "invalidUTF8") {}

PythonJSONError PythonJSONError::syntax(std::string message) {
    return PythonJSONError(Kind::syntax, std::move(message));
}

PythonJSONError PythonJSONError::invalidUTF8() {
    return PythonJSONError(Kind::invalidUTF8, {});
}

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isValidText(std::string_view text) {
    return isAscii(text) || Unicode::isValidUTF8(text);
}

// Reads validated UTF-8 in one forward pass. Every token of the grammar is ASCII, so the position moves
// over bytes; only the two rules that count what is left ("fewer than four code points remain") look at
// code points, by their lead bytes.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    JSONValue parseDocument() {
        JSONValue value = parseValue(0);
        skipWhitespace();
        if (!atEnd()) {
            fail("trailing data after JSON value");
        }
        return value;
    }

private:
    [[noreturn]] static void fail(std::string message) { throw PythonJSONError::syntax(std::move(message)); }

    bool atEnd() const { return index_ >= text_.size(); }
    char current() const { return text_[index_]; }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace() {
        while (!atEnd()) {
            const char c = current();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                return;
            }
            ++index_;
        }
    }

    JSONValue parseValue(std::size_t depth) {
        skipWhitespace();
        if (atEnd()) {
            fail("unexpected end of input");
        }
        switch (current()) {
            case '{':
                return parseObject(depth + 1);
            case '[':
                return parseArray(depth + 1);
            case '"': {
                std::string text;
                parseString(text);
                return JSONValue::string(std::move(text));
            }
            case 't':
                parseLiteral("true");
                return JSONValue::boolean(true);
            case 'f':
                parseLiteral("false");
                return JSONValue::boolean(false);
            case 'n':
                parseLiteral("null");
                return JSONValue::null();
            default:
                return parseNumber();
        }
    }

    static void checkDepth(std::size_t depth) {
        if (depth > PythonJSON::maxNestingDepth) {
            fail("nesting too deep");
        }
    }

    JSONValue parseObject(std::size_t depth) {
        checkDepth(depth);
        ++index_;
        JSONValue::Object members;
        skipWhitespace();
        if (!atEnd() && current() == '}') {
            ++index_;
            return JSONValue::object(std::move(members));
        }
        while (true) {
            skipWhitespace();
            if (atEnd() || current() != '"') {
                fail("expected string key");
            }
            std::string key;
            parseString(key);
            skipWhitespace();
            if (atEnd() || current() != ':') {
                fail("expected ':' after key");
            }
            ++index_;
            JSONValue value = parseValue(depth);
            members.insert_or_assign(std::move(key), std::move(value));
            skipWhitespace();
            if (atEnd()) {
                fail("expected ',' or '}' in object");
            }
            const char c = current();
            ++index_;
            if (c == '}') {
                return JSONValue::object(std::move(members));
            }
            if (c != ',') {
                fail("expected ',' or '}' in object");
            }
        }
    }

    JSONValue parseArray(std::size_t depth) {
        checkDepth(depth);
        ++index_;
        JSONValue::Array elements;
        skipWhitespace();
        if (!atEnd() && current() == ']') {
            ++index_;
            return JSONValue::array(std::move(elements));
        }
        while (true) {
            elements.push_back(parseValue(depth));
            skipWhitespace();
            if (atEnd()) {
                fail("expected ',' or ']' in array");
            }
            const char c = current();
            ++index_;
            if (c == ']') {
                return JSONValue::array(std::move(elements));
            }
            if (c != ',') {
                fail("expected ',' or ']' in array");
            }
        }
    }

    void parseLiteral(std::string_view word) {
        for (const char expected : word) {
            if (atEnd() || current() != expected) {
                fail("invalid literal, expected " + std::string(word));
            }
            ++index_;
        }
    }

    void consumeDigits() {
        while (!atEnd() && isDigit(current())) {
            ++index_;
        }
    }

    JSONValue parseNumber() {
        const std::size_t start = index_;
        if (current() == '-') {
            ++index_;
        }
        if (atEnd()) {
            fail("invalid number");
        }
        if (current() == '0') {
            ++index_;
        } else if (current() >= '1' && current() <= '9') {
            consumeDigits();
        } else {
            fail("invalid number");
        }
        if (!atEnd() && current() == '.') {
            ++index_;
            if (atEnd() || !isDigit(current())) {
                fail("invalid fraction");
            }
            consumeDigits();
        }
        if (!atEnd() && (current() == 'e' || current() == 'E')) {
            ++index_;
            if (!atEnd() && (current() == '+' || current() == '-')) {
                ++index_;
            }
            if (atEnd() || !isDigit(current())) {
                fail("invalid exponent");
            }
            consumeDigits();
        }
        return JSONValue::number(text_.substr(start, index_ - start));
    }

    void parseString(std::string& out) {
        ++index_;
        while (true) {
            if (atEnd()) {
                fail("unterminated string");
            }
            const char c = current();
            if (c == '"') {
                ++index_;
                return;
            }
            if (c == '\\') {
                ++index_;
                parseEscape(out);
            } else if (static_cast<unsigned char>(c) < 0x20) {
                fail("unescaped control character in string");
            } else {
                std::size_t end = index_ + 1;
                while (end < text_.size()) {
                    const char next = text_[end];
                    if (next == '"' || next == '\\' || static_cast<unsigned char>(next) < 0x20) {
                        break;
                    }
                    ++end;
                }
                out.append(text_.substr(index_, end - index_));
                index_ = end;
            }
        }
    }

    void parseEscape(std::string& out) {
        if (atEnd()) {
            fail("unterminated escape");
        }
        const char c = current();
        ++index_;
        switch (c) {
            case '"':
                out += '"';
                return;
            case '/':
                out += '/';
                return;
            case '\\':
                out += '\\';
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'u':
                out += Unicode::fromCodePoint(parseUnicodeEscape());
                return;
            default:
                fail("invalid escape sequence");
        }
    }

    char32_t parseUnicodeEscape() {
        const char32_t high = parseHex4();
        if (high >= 0xD800 && high <= 0xDBFF) {
            if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
                fail("unpaired surrogate");
            }
            index_ += 2;
            const char32_t low = parseHex4();
            if (low < 0xDC00 || low > 0xDFFF) {
                fail("invalid low surrogate");
            }
            return 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00);
        }
        if (high >= 0xDC00 && high <= 0xDFFF) {
            fail("invalid unicode escape");
        }
        return high;
    }

    static std::size_t sequenceLength(unsigned char lead) {
        if (lead < 0x80) {
            return 1;
        }
        if (lead < 0xE0) {
            return 2;
        }
        return lead < 0xF0 ? 3 : 4;
    }

    char32_t parseHex4() {
        std::size_t position = index_;
        for (int counted = 0; counted < 4; ++counted) {
            if (position >= text_.size()) {
                fail("truncated unicode escape");
            }
            position += sequenceLength(static_cast<unsigned char>(text_[position]));
        }
        // Four code points remain, so four bytes do; a non-ASCII one fails at its lead byte.
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = current();
            char32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<char32_t>(c - 'A' + 10);
            } else {
                fail("invalid hex digit");
            }
            value = value * 16 + digit;
            ++index_;
        }
        return value;
    }

    std::string_view text_;
    std::size_t index_ = 0;
};

void writeEscaped(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.substr(runStart, i - runStart));
        runStart = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(text.substr(runStart));
    out += '"';
}

void writeString(std::string_view text, std::string& out) {
    if (isValidText(text)) {
        writeEscaped(text, out);
    } else {
        writeEscaped(Unicode::decodeLossy(text), out);
    }
}

// Walks the value with its own stack instead of recursing, so a value built deeper than the reader would
// accept is still written and never exhausts the thread's stack.
class Writer {
public:
    explicit Writer(bool indented) : indented_(indented) {}

    std::string write(const JSONValue& root) {
        writeValue(root);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            const std::size_t depth = stack_.size() - 1;
            const JSONValue* next = nullptr;
            if (frame.array != nullptr) {
                if (frame.next < frame.array->size()) {
                    beginItem(frame.next == 0, depth);
                    next = &(*frame.array)[frame.next++];
                }
            } else if (frame.next < frame.members.size()) {
                beginItem(frame.next == 0, depth);
                const auto& [key, value] = frame.members[frame.next++];
                writeString(*key, out_);
                out_ += indented_ ? ": " : ":";
                next = value;
            }
            if (next != nullptr) {
                writeValue(*next);  // may grow the stack: `frame` is not used after this
                continue;
            }
            const char closer = frame.array != nullptr ? ']' : '}';
            stack_.pop_back();
            newline(depth);
            out_ += closer;
        }
        return std::move(out_);
    }

private:
    struct Frame {
        const JSONValue::Array* array = nullptr;
        std::vector<std::pair<const std::string*, const JSONValue*>> members;  // in writing order
        std::size_t next = 0;
        // Decoded keys when some key was not valid UTF-8; moving the frame keeps their addresses.
        std::vector<std::string> lossyKeys;
    };

    void newline(std::size_t depth) {
        if (indented_) {
            out_ += '\n';
            out_.append(2 * depth, ' ');
        }
    }

    void beginItem(bool first, std::size_t containerDepth) {
        if (!first) {
            out_ += ',';
        }
        newline(containerDepth + 1);
    }

    void writeValue(const JSONValue& value) {
        switch (value.kind()) {
            case JSONValue::Kind::null:
                out_ += "null";
                return;
            case JSONValue::Kind::boolean:
                out_ += *value.boolValue() ? "true" : "false";
                return;
            case JSONValue::Kind::number:
                out_ += *value.numberText();
                return;
            case JSONValue::Kind::string:
                writeString(*value.stringValue(), out_);
                return;
            case JSONValue::Kind::array: {
                const auto& elements = *value.arrayValue();
                if (elements.empty()) {
                    out_ += "[]";
                    return;
                }
                out_ += '[';
                Frame frame;
                frame.array = &elements;
                stack_.push_back(std::move(frame));
                return;
            }
            case JSONValue::Kind::object: {
                const auto& members = *value.objectValue();
                if (members.empty()) {
                    out_ += "{}";
                    return;
                }
                out_ += '{';
                stack_.push_back(objectFrame(members));
                return;
            }
        }
    }

    // Byte order of valid UTF-8 is code-point order, so the map's own order is the written order. Keys that
    // are not valid UTF-8 are written as their lossy decoding, and then that decoding decides the order.
    static Frame objectFrame(const JSONValue::Object& members) {
        Frame frame;
        frame.members.reserve(members.size());
        bool allValid = true;
        for (const auto& [key, value] : members) {
            allValid = allValid && isValidText(key);
            frame.members.emplace_back(&key, &value);
        }
        if (allValid) {
            return frame;
        }
        frame.lossyKeys.reserve(members.size());
        std::vector<std::pair<std::size_t, const JSONValue*>> order;
        for (const auto& [key, value] : members) {
            order.emplace_back(frame.lossyKeys.size(), &value);
            frame.lossyKeys.push_back(isValidText(key) ? key : Unicode::decodeLossy(key));
        }
        std::stable_sort(order.begin(), order.end(), [&frame](const auto& a, const auto& b) {
            return frame.lossyKeys[a.first] < frame.lossyKeys[b.first];
        });
        for (std::size_t i = 0; i < order.size(); ++i) {
            frame.members[i] = {&frame.lossyKeys[order[i].first], order[i].second};
        }
        return frame;
    }

    bool indented_;
    std::string out_;
    std::vector<Frame> stack_;
};

}  // namespace

namespace PythonJSON {

JSONValue parse(std::string_view text) {
    if (!isValidText(text)) {
        throw PythonJSONError::invalidUTF8();
    }
    return Parser(text).parseDocument();
}

JSONValue parseBytes(std::string_view bytes) {
    return parse(bytes);
}

std::string dumpsCanonical(const JSONValue& value) {
    return Writer(false).write(value);
}

std::string dumpsSortedIndent2(const JSONValue& value) {
    return Writer(true).write(value);
}

}  // namespace PythonJSON

}  // namespace kestrune
