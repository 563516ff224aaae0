#include "Support/PythonJSON.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include "Support/JSONDocument.h"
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

using detail::JSONDocument;
using detail::JSONNode;

// Eight bytes at a time: a word without any byte below 0x20, '"' or '\\' needs no byte-wise look, which
// is what keeps long texts cheap to read and to write.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

std::uint64_t loadWord(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// High bit set in each byte that is below 0x20, '"' or '\\'. Bytes above the first such byte may be
// flagged wrongly, but the lowest flagged byte is always a real one.
std::uint64_t specialBytes(std::uint64_t word) {
    const std::uint64_t quotes = word ^ (kOnes * '"');
    const std::uint64_t backslashes = word ^ (kOnes * '\\');
    return ((word - kOnes * 0x20) | (quotes - kOnes) | (backslashes - kOnes)) & ~word & kHighs;
}

bool isSpecialByte(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\';
}

// The first byte at or after `from` that is below 0x20, '"' or '\\'; the end when there is none.
std::size_t findSpecialByte(std::string_view text, std::size_t from) {
    const char* data = text.data();
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has it for sure.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below = _mm_set1_epi8(0x1F);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, below), below);
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        const std::uint64_t special = specialBytes(loadWord(data + i));
        if (special != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<std::size_t>(std::countr_zero(special) / 8);
            } else {
                break;
            }
        }
    }
    while (i < text.size() && !isSpecialByte(static_cast<unsigned char>(data[i]))) {
        ++i;
    }
    return i;
}

// How many bytes the writer turns a byte below 0x20, '"' or '\\' into.
std::size_t escapeLength(unsigned char c) {
    switch (c) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            return 6;
    }
}

void appendUTF8(char*& out, char32_t c) {
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads validated UTF-8 in one forward pass into a document. Every token of the grammar is ASCII, so the
// position moves over bytes; only the rule that counts what is left after "\u" ("fewer than four code
// points remain") looks at code points, by their lead bytes.
class Parser {
public:
    Parser(std::string_view text, JSONDocument& document) : text_(text), document_(document) {}

    void parseDocument() {
        parseValues();
        skipWhitespace();
        if (!atEnd()) {
            fail("trailing data after JSON value");
        }
    }

private:
    [[noreturn]] static void fail(std::string message) { throw PythonJSONError::syntax(std::move(message)); }

    bool atEnd() const { return index_ >= text_.size(); }
    char current() const { return text_[index_]; }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Hot loops work on locals: the stores into the document could alias members as far as the compiler
    // knows.
    void skipWhitespace() {
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        std::size_t i = index_;
        while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r')) {
            ++i;
        }
        index_ = i;
    }

    std::size_t addNode(JSONNode::Kind kind) {
        const std::size_t index = document_.addNode();
        document_.node(index).header = static_cast<std::uint64_t>(kind);
        return index;
    }

    // An open container: its node, the members or elements read so far, and for an object whether its
    // keys came in increasing order and where the last one is.
    struct Open {
        std::size_t node;
        std::uint64_t count;
        std::uint64_t sortedFlag;
        std::size_t lastKey;
        bool isObject;
    };

    // Reads one value with its own stack of open containers rather than recursing: a loop over three
    // steps, a value due, a key due, and what follows a value.
    void parseValues() {
        enum class Step { value, key, afterValue };
        std::vector<Open> open;
        Step step = Step::value;
        while (true) {
            switch (step) {
                case Step::value: {
                    skipWhitespace();
                    if (atEnd()) {
                        fail("unexpected end of input");
                    }
                    step = Step::afterValue;
                    switch (current()) {
                        case '{':
                        case '[': {
                            checkDepth(open.size() + 1);
                            const bool isObject = current() == '{';
                            ++index_;
                            const JSONNode::Kind kind =
                                isObject ? JSONNode::Kind::object : JSONNode::Kind::array;
                            const std::size_t self = addNode(kind);
                            skipWhitespace();
                            if (!atEnd() && current() == (isObject ? '}' : ']')) {
                                ++index_;
                                closeContainer(self, kind, 0, isObject ? JSONNode::sortedKeysFlag : 0);
                                break;
                            }
                            open.push_back({self, 0, JSONNode::sortedKeysFlag, 0, isObject});
                            step = isObject ? Step::key : Step::value;
                            break;
                        }
                        case '"':
                            parseString(JSONNode::Kind::string);
                            break;
                        case 't':
                            parseLiteral("true");
                            addNode(JSONNode::Kind::trueLiteral);
                            break;
                        case 'f':
                            parseLiteral("false");
                            addNode(JSONNode::Kind::falseLiteral);
                            break;
                        case 'n':
                            parseLiteral("null");
                            addNode(JSONNode::Kind::null);
                            break;
                        default:
                            parseNumber();
                    }
                    break;
                }
                case Step::key: {
                    skipWhitespace();
                    if (atEnd() || current() != '"') {
                        fail("expected string key");
                    }
                    Open& top = open.back();
                    const std::size_t key = parseString(JSONNode::Kind::string);
                    if (top.sortedFlag != 0 && top.count > 0 &&
                        !keyLess(document_.node(top.lastKey), document_.node(key))) {
                        top.sortedFlag = 0;
                    }
                    top.lastKey = key;
                    skipWhitespace();
                    if (atEnd() || current() != ':') {
                        fail("expected ':' after key");
                    }
                    ++index_;
                    step = Step::value;
                    break;
                }
                case Step::afterValue: {
                    if (open.empty()) {
                        return;
                    }
                    Open& top = open.back();
                    ++top.count;
                    skipWhitespace();
                    const char closer = top.isObject ? '}' : ']';
                    if (atEnd()) {
                        fail(top.isObject ? "expected ',' or '}' in object" : "expected ',' or ']' in array");
                    }
                    const char c = current();
                    ++index_;
                    if (c == closer) {
                        closeContainer(top.node,
                                       top.isObject ? JSONNode::Kind::object : JSONNode::Kind::array,
                                       top.count, top.isObject ? top.sortedFlag : 0);
                        open.pop_back();
                        break;
                    }
                    if (c != ',') {
                        fail(top.isObject ? "expected ',' or '}' in object" : "expected ',' or ']' in array");
                    }
                    step = top.isObject ? Step::key : Step::value;
                    break;
                }
            }
        }
    }

    static bool keyLess(const JSONNode& a, const JSONNode& b) {
        if constexpr (std::endian::native == std::endian::little) {
            if (a.size() <= JSONNode::inlineCapacity && b.size() <= JSONNode::inlineCapacity) {
                const std::uint64_t left = byteSwapped(a.span);
                const std::uint64_t right = byteSwapped(b.span);
                return left != right ? left < right : a.size() < b.size();
            }
        }
        return a.textValue() < b.textValue();
    }

    static std::uint64_t byteSwapped(std::uint64_t word) { return __builtin_bswap64(word); }

    static void checkDepth(std::size_t depth) {
        if (depth > PythonJSON::maxNestingDepth) {
            fail("nesting too deep");
        }
    }

    void closeContainer(std::size_t self, JSONNode::Kind kind, std::uint64_t count, std::uint64_t flags) {
        JSONNode& node = document_.node(self);
        node.header = static_cast<std::uint64_t>(kind) | flags | (count << JSONNode::sizeShift);
        node.span = document_.nodeCount() - self;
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
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        std::size_t i = index_;
        while (i < size && isDigit(data[i])) {
            ++i;
        }
        index_ = i;
    }

    // Short texts sit in the node; longer ones stay where they were written in the byte store.
    void storeText(std::size_t nodeIndex, JSONNode::Kind kind, const char* bytes, std::size_t length,
                   bool inByteStore) {
        JSONNode& node = document_.node(nodeIndex);
        node.header =
            static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(length) << JSONNode::sizeShift);
        if (length <= JSONNode::inlineCapacity) {
            // Zero padding lets keyLess compare short keys as whole words.
            if (std::endian::native == std::endian::little && !inByteStore &&
                bytes + 8 <= text_.data() + text_.size()) {
                const std::uint64_t mask =
                    length == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
                node.span = loadWord(bytes) & mask;
            } else {
                node.span = 0;
                std::memcpy(node.inlineText, bytes, length);
            }
            return;
        }
        if (!inByteStore) {
            std::memcpy(document_.byteCursor(), bytes, length);
        }
        node.text = document_.byteCursor();
        document_.commitBytes(length);
    }

    void parseNumber() {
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
        const std::size_t node = addNode(JSONNode::Kind::number);
        storeText(node, JSONNode::Kind::number, text_.data() + start, index_ - start, false);
    }

    // Unescapes into the byte store; returns the node's index.
    std::size_t parseString(JSONNode::Kind kind) {
        ++index_;
        if (std::endian::native == std::endian::little && index_ + 8 <= text_.size()) {
            // Most keys and many values are short: one word finds their end.
            const std::uint64_t word = loadWord(text_.data() + index_);
            const std::uint64_t special = specialBytes(word);
            if (special != 0) {
                const auto length = static_cast<std::size_t>(std::countr_zero(special) / 8);
                if (text_[index_ + length] == '"') {
                    const std::size_t node = addNode(kind);
                    JSONNode& stored = document_.node(node);
                    stored.header = static_cast<std::uint64_t>(kind) |
                                    (static_cast<std::uint64_t>(length) << JSONNode::sizeShift);
                    stored.span = length == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * length));
                    index_ += length + 1;
                    return node;
                }
            }
        }
        std::size_t runEnd = findSpecialByte(text_, index_);
        if (runEnd < text_.size() && text_[runEnd] == '"') {
            // No escape: the string is the run itself, copied once.
            const std::size_t node = addNode(kind);
            storeText(node, kind, text_.data() + index_, runEnd - index_, false);
            index_ = runEnd + 1;
            return node;
        }
        stringNeedsEscapes_ = false;
        escapeBytes_ = 0;
        // A long string that needs escapes keeps, in the eight bytes before it, how many bytes the
        // escapes add when it is written, so the writer can size its output without reading the string
        // twice.
        char* const prefix = document_.byteCursor();
        char* const start = prefix + sizeof(std::uint64_t);
        char* out = start;
        while (true) {
            std::memcpy(out, text_.data() + index_, runEnd - index_);
            out += runEnd - index_;
            index_ = runEnd;
            if (atEnd()) {
                fail("unterminated string");
            }
            const char c = current();
            if (c == '"') {
                ++index_;
                break;
            }
            if (c == '\\') {
                ++index_;
                parseEscape(out);
            } else {
                fail("unescaped control character in string");
            }
            runEnd = findSpecialByte(text_, index_);
        }
        const std::size_t node = addNode(kind);
        const auto length = static_cast<std::size_t>(out - start);
        if (length <= JSONNode::inlineCapacity) {
            storeText(node, kind, start, length, true);
        } else {
            JSONNode& stored = document_.node(node);
            stored.header = static_cast<std::uint64_t>(kind) |
                            (static_cast<std::uint64_t>(length) << JSONNode::sizeShift);
            stored.text = start;
            std::memcpy(prefix, &escapeBytes_, sizeof escapeBytes_);
            document_.commitBytes(sizeof escapeBytes_ + length);
        }
        if (stringNeedsEscapes_) {
            document_.node(node).header |= JSONNode::needsEscapesFlag;
        }
        return node;
    }

    void parseEscape(char*& out) {
        if (atEnd()) {
            fail("unterminated escape");
        }
        const char c = current();
        ++index_;
        switch (c) {
            case '"':
                *out++ = '"';
                break;
            case '/':
                *out++ = '/';
                return;
            case '\\':
                *out++ = '\\';
                break;
            case 'b':
                *out++ = '\b';
                break;
            case 'f':
                *out++ = '\f';
                break;
            case 'n':
                *out++ = '\n';
                break;
            case 'r':
                *out++ = '\r';
                break;
            case 't':
                *out++ = '\t';
                break;
            case 'u': {
                const char32_t codePoint = parseUnicodeEscape();
                appendUTF8(out, codePoint);
                if (codePoint >= 0x20 && codePoint != '"' && codePoint != '\\') {
                    return;
                }
                break;
            }
            default:
                fail("invalid escape sequence");
        }
        // The string holds a byte the writer must escape again.
        stringNeedsEscapes_ = true;
        escapeBytes_ += escapeLength(static_cast<unsigned char>(out[-1])) - 1;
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
    JSONDocument& document_;
    std::size_t index_ = 0;
    bool stringNeedsEscapes_ = false;
    std::uint64_t escapeBytes_ = 0;
};

// The writer runs twice over a value: once counting, once filling a text of exactly that size, so a
// large output is allocated once and never copied while it grows.
class Counter {
public:
    void put(std::string_view bytes) { size_ += bytes.size(); }
    void put(char) { ++size_; }
    void spaces(std::size_t count) { size_ += count; }
    void clean(std::string_view text) { size_ += text.size() + 2; }
    void escaped(std::string_view text, std::uint64_t escapeBytes) { size_ += text.size() + 2 + escapeBytes; }
    void escaped(std::string_view text) {
        size_ += text.size() + 2;
        for (std::size_t i = findSpecialByte(text, 0); i < text.size(); i = findSpecialByte(text, i + 1)) {
            size_ += escapeLength(static_cast<unsigned char>(text[i])) - 1;
        }
    }
    std::size_t size() const { return size_; }

private:
    std::size_t size_ = 0;
};

class Filler {
public:
    explicit Filler(char* out) : out_(out) {}

    void put(std::string_view bytes) {
        std::memcpy(out_, bytes.data(), bytes.size());
        out_ += bytes.size();
    }
    void put(char c) { *out_++ = c; }
    void spaces(std::size_t count) {
        std::memset(out_, ' ', count);
        out_ += count;
    }
    void escaped(std::string_view text, std::uint64_t) { escaped(text); }
    // A text known to hold nothing to escape.
    void clean(std::string_view text) {
        *out_++ = '"';
        put(text);
        *out_++ = '"';
    }
    void escaped(std::string_view text) {
        static constexpr char hex[] = "0123456789abcdef";
        *out_++ = '"';
        std::size_t runStart = 0;
        while (true) {
            const std::size_t i = findSpecialByte(text, runStart);
            put(text.substr(runStart, i - runStart));
            if (i == text.size()) {
                break;
            }
            const auto c = static_cast<unsigned char>(text[i]);
            runStart = i + 1;
            *out_++ = '\\';
            switch (c) {
                case '"':
                case '\\':
                    *out_++ = static_cast<char>(c);
                    break;
                case '\b':
                    *out_++ = 'b';
                    break;
                case '\f':
                    *out_++ = 'f';
                    break;
                case '\n':
                    *out_++ = 'n';
                    break;
                case '\r':
                    *out_++ = 'r';
                    break;
                case '\t':
                    *out_++ = 't';
                    break;
                default:
                    *out_++ = 'u';
                    *out_++ = '0';
                    *out_++ = '0';
                    *out_++ = hex[c >> 4];
                    *out_++ = hex[c & 0xF];
            }
        }
        *out_++ = '"';
    }

private:
    char* out_;
};

// Walks the value with its own stack instead of recursing, so a value built deeper than the reader would
// accept is still written and never exhausts the thread's stack.
template <typename Sink>
class Writer {
public:
    Writer(bool indented, Sink& sink) : indented_(indented), out_(sink) {}

    void write(const JSONValue& root) {
        writeValue(root);
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            const std::size_t depth = stack_.size() - 1;
            if (frame.next < frame.count) {
                beginItem(frame.next == 0, depth);
                ++frame.next;
                if (frame.nodes != nullptr) {
                    // A document's containers hold only document nodes.
                    const JSONNode* item = frame.sorted ? extras_.back().order[frame.next - 1] : frame.nodes;
                    if (frame.isObject) {
                        writeNodeString(item);
                        out_.put(separator());
                        item = item->nextSibling();
                    }
                    if (!frame.sorted) {
                        frame.nodes = item->nextSibling();
                    }
                    writeNode(item);  // may grow the stack: `frame` is not used after this
                } else if (frame.array != nullptr) {
                    writeValue((*frame.array)[frame.next - 1]);
                } else {
                    const auto& [key, value] = extras_.back().members[frame.next - 1];
                    writeString(*key);
                    out_.put(separator());
                    writeValue(*value);
                }
                continue;
            }
            const char closer = frame.isObject ? '}' : ']';
            if (frame.hasExtras) {
                extras_.pop_back();
            }
            stack_.pop_back();
            newline(depth);
            out_.put(closer);
        }
    }

private:
    // Small, so that deep and many small containers cost little; what only some objects need is in
    // `extras_`, one entry for each frame with `hasExtras`, innermost last.
    struct Frame {
        std::size_t count = 0;
        std::size_t next = 0;
        // A value built in code: its list; an object's members are in its extras.
        const JSONValue::Array* array = nullptr;
        // A document's container: its next child, or, once `sorted`, its key nodes are in its extras.
        const JSONNode* nodes = nullptr;
        bool isObject = false;
        bool sorted = false;
        bool hasExtras = false;
    };
    struct Extras {
        std::vector<std::pair<const std::string*, const JSONValue*>> members;  // in writing order
        // Decoded keys when some key was not valid UTF-8; moving the entry keeps their addresses.
        std::vector<std::string> lossyKeys;
        std::vector<const JSONNode*> order;
    };

    std::string_view separator() const { return indented_ ? std::string_view(": ") : std::string_view(":"); }

    void newline(std::size_t depth) {
        if (indented_) {
            out_.put('\n');
            out_.spaces(2 * depth);
        }
    }

    void beginItem(bool first, std::size_t containerDepth) {
        if (!first) {
            out_.put(',');
        }
        newline(containerDepth + 1);
    }

    // The reader checked its strings and marked those that need escapes.
    void writeNodeString(const JSONNode* node) {
        if (node->needsEscapes()) {
            if (node->size() > JSONNode::inlineCapacity) {
                out_.escaped(node->textValue(), node->escapeBytes());
            } else {
                out_.escaped(node->textValue());
            }
        } else {
            out_.clean(node->textValue());
        }
    }

    // A string built in code may hold anything.
    void writeString(std::string_view text) {
        if (Unicode::isValidUTF8(text)) {
            out_.escaped(text);
        } else {
            out_.escaped(Unicode::decodeLossy(text));
        }
    }

    void writeValue(const JSONValue& value) {
        if (const JSONNode* node = detail::JSONValueAccess::parsedNode(value)) {
            writeNode(node);
            return;
        }
        switch (value.kind()) {
            case JSONValue::Kind::null:
                out_.put("null");
                return;
            case JSONValue::Kind::boolean:
                out_.put(*value.boolValue() ? std::string_view("true") : std::string_view("false"));
                return;
            case JSONValue::Kind::number:
                out_.put(*value.numberText());
                return;
            case JSONValue::Kind::string:
                writeString(*value.stringValue());
                return;
            case JSONValue::Kind::array: {
                const auto& elements = *value.arrayValue();
                if (elements.empty()) {
                    out_.put("[]");
                    return;
                }
                out_.put('[');
                Frame frame;
                frame.array = &elements;
                frame.count = elements.size();
                stack_.push_back(frame);
                return;
            }
            case JSONValue::Kind::object: {
                const auto& members = *value.objectValue();
                if (members.empty()) {
                    out_.put("{}");
                    return;
                }
                out_.put('{');
                Frame frame;
                frame.isObject = true;
                frame.count = members.size();
                frame.hasExtras = true;
                extras_.push_back(objectMembers(members));
                stack_.push_back(frame);
                return;
            }
        }
    }

    void writeNode(const JSONNode* node) {
        switch (node->kind()) {
            case JSONNode::Kind::null:
                out_.put("null");
                return;
            case JSONNode::Kind::falseLiteral:
                out_.put("false");
                return;
            case JSONNode::Kind::trueLiteral:
                out_.put("true");
                return;
            case JSONNode::Kind::number:
                out_.put(node->textValue());
                return;
            case JSONNode::Kind::string:
                writeNodeString(node);
                return;
            case JSONNode::Kind::array:
            case JSONNode::Kind::object:
                break;
        }
        const bool isObject = node->kind() == JSONNode::Kind::object;
        if (node->size() == 0) {
            out_.put(isObject ? std::string_view("{}") : std::string_view("[]"));
            return;
        }
        out_.put(isObject ? '{' : '[');
        Frame frame;
        frame.isObject = isObject;
        frame.nodes = node->firstChild();
        frame.count = node->size();
        if (isObject && !node->hasSortedKeys()) {
            extras_.push_back(sortedMembers(frame.nodes, frame.count));
            frame.sorted = true;
            frame.hasExtras = true;
            frame.count = extras_.back().order.size();
        }
        stack_.push_back(frame);
    }

    // Keys as read may come in any order and more than once: the last occurrence is the member. A
    // document's keys are valid UTF-8, whose byte order is code-point order.
    static Extras sortedMembers(const JSONNode* firstKey, std::size_t count) {
        std::vector<const JSONNode*> keys;
        keys.reserve(count);
        const JSONNode* key = firstKey;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back(key);
            key = key->nextSibling()->nextSibling();
        }
        std::stable_sort(keys.begin(), keys.end(), [](const JSONNode* a, const JSONNode* b) {
            return a->textValue() < b->textValue();
        });
        Extras extras;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i + 1 == keys.size() || keys[i]->textValue() != keys[i + 1]->textValue()) {
                extras.order.push_back(keys[i]);
            }
        }
        return extras;
    }

    // Byte order of valid UTF-8 is code-point order, so the map's own order is the written order. Keys
    // that are not valid UTF-8 are written as their lossy decoding, and then that decoding decides the
    // order.
    static Extras objectMembers(const JSONValue::Object& members) {
        Extras frame;
        frame.members.reserve(members.size());
        bool allValid = true;
        for (const auto& [key, value] : members) {
            allValid = allValid && Unicode::isValidUTF8(key);
            frame.members.emplace_back(&key, &value);
        }
        if (allValid) {
            return frame;
        }
        frame.lossyKeys.reserve(members.size());
        std::vector<std::pair<std::size_t, const JSONValue*>> order;
        for (const auto& [key, value] : members) {
            order.emplace_back(frame.lossyKeys.size(), &value);
            frame.lossyKeys.push_back(Unicode::isValidUTF8(key) ? key : Unicode::decodeLossy(key));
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
    Sink& out_;
    std::vector<Frame> stack_;
    std::vector<Extras> extras_;
};

// A text this large is always a mapping of its own (malloc's largest threshold), which huge pages fill
// with a fault per 2 MiB instead of per 4 KiB; the advice ends with the mapping.
constexpr std::size_t hugeOutputBytes = 32u << 20;

std::string dump(const JSONValue& value, bool indented) {
    Counter counter;
    Writer<Counter>(indented, counter).write(value);
    std::string text;
    text.reserve(counter.size());
#ifdef MADV_HUGEPAGE
    if (counter.size() >= hugeOutputBytes) {
        constexpr std::uintptr_t hugePage = 2u << 20;
        const auto begin = (reinterpret_cast<std::uintptr_t>(text.data()) + hugePage - 1) & ~(hugePage - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + counter.size()) & ~(hugePage - 1);
        if (end > begin) {
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
    }
#endif
    text.resize(counter.size());
    Filler filler(text.data());
    Writer<Filler>(indented, filler).write(value);
    return text;
}

}  // namespace

namespace PythonJSON {

JSONValue parse(std::string_view text) {
    if (!Unicode::isValidUTF8(text)) {
        throw PythonJSONError::invalidUTF8();
    }
    auto document = std::make_shared<JSONDocument>(text.size());
    Parser(text, *document).parseDocument();
    return detail::JSONValueAccess::fromNode(document, document->root());
}

JSONValue parseBytes(std::string_view bytes) {
    return parse(bytes);
}

std::string dumpsCanonical(const JSONValue& value) {
    return dump(value, false);
}

std::string dumpsSortedIndent2(const JSONValue& value) {
    return dump(value, true);
}

}  // namespace PythonJSON

}  // namespace kestrune
