/*
 * Builds JSON values and answers typed questions about them from one variant whose alternative is
 * the value's kind. A container that came from the reader stays a `Parsed` pointer into its shared
 * document, and its map or list is built only when an accessor first asks for it; `built`
 * publishes that copy with a compare-and-swap, so threads asking at once all end up with the same
 * one. `fromNode` is how reader output enters this type: scalars are copied out and containers
 * keep the document alive. Equality compares kinds first, then contents, and skips building when
 * both sides point at the same document node.
 */
#include "Support/JSONValue.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "Support/JSONDocument.h"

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
    // The longest int64 text is "-9223372036854775808", 20 characters, so 24 bytes always hold it
    // and `to_chars` cannot fail here.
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

// Checks the JSON number grammar character by character: "-0.5e+3" passes, while "01", "1.", ".5",
// "-" and "" fail. For "01", the '0' branch stops at index 1 and the final `i == n` check rejects
// the trailing digit.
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
    // The case numbers are the positions of the alternatives in `storage_` and must follow their
    // order. Index 0 is `std::monostate`, which is null.
    switch (storage_.index()) {
        case 1:
            return Kind::object;
        case 2:
            return Kind::array;
        case 3:
            return Kind::string;
        case 4:
            return Kind::number;
        case 5:
            return Kind::boolean;
        case 6:
            // `fromNode` creates a `Parsed` only for array and object nodes, so any node that is
            // not an object is an array.
            return std::get<Parsed>(storage_).node()->kind() == detail::JSONNode::Kind::object ? Kind::object
                                                                                               : Kind::array;
        default:
            return Kind::null;
    }
}

const JSONValue* JSONValue::operator[](std::string_view key) const {
    const auto* members = objectValue();
    if (members == nullptr) {
        return nullptr;
    }
    // The map's comparator is not transparent, so the key is copied into a std::string for the
    // search. On a parsed object the first lookup also builds the whole map.
    const auto found = members->find(std::string(key));
    return found == members->end() ? nullptr : &found->second;
}

const JSONValue::Object* JSONValue::objectValue() const {
    // A `Parsed` can hold either kind of container, so it decides for itself. A parsed array gives
    // null here.
    if (const auto* parsed = std::get_if<Parsed>(&storage_)) {
        return parsed->objectValue();
    }
    return std::get_if<Object>(&storage_);
}

const JSONValue::Array* JSONValue::arrayValue() const {
    if (const auto* parsed = std::get_if<Parsed>(&storage_)) {
        return parsed->arrayValue();
    }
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

bool JSONValue::operator==(const JSONValue& other) const {
    const Kind own = kind();
    if (own != other.kind()) {
        return false;
    }
    switch (own) {
        case Kind::object: {
            const auto* a = std::get_if<Parsed>(&storage_);
            const auto* b = std::get_if<Parsed>(&other.storage_);
            // The same node pointer means the same subtree of one document, which is equal without
            // building either side. A parsed value compared with a value built in code takes the
            // full comparison through the accessors.
            if (a != nullptr && b != nullptr && a->node() == b->node()) {
                return true;
            }
            return *objectValue() == *other.objectValue();
        }
        case Kind::array: {
            const auto* a = std::get_if<Parsed>(&storage_);
            const auto* b = std::get_if<Parsed>(&other.storage_);
            if (a != nullptr && b != nullptr && a->node() == b->node()) {
                return true;
            }
            return *arrayValue() == *other.arrayValue();
        }
        case Kind::string:
            return *stringValue() == *other.stringValue();
        case Kind::number:
            return *numberText() == *other.numberText();
        case Kind::boolean:
            return boolValue() == other.boolValue();
        case Kind::null:
            return true;
    }
    // Only reached by a `Kind` outside the listed ones.
    return false;
}

// `built_` holds an `Object*` or an `Array*` according to the node's kind, so it must be deleted
// as that type.
JSONValue::Parsed::~Parsed() {
    void* built = built_.load(std::memory_order_acquire);
    if (built == nullptr) {
        return;
    }
    if (node_->kind() == detail::JSONNode::Kind::object) {
        delete static_cast<Object*>(built);
    } else {
        delete static_cast<Array*>(built);
    }
}

const JSONValue::Object* JSONValue::Parsed::objectValue() const {
    return node_->kind() == detail::JSONNode::Kind::object ? static_cast<const Object*>(built()) : nullptr;
}

const JSONValue::Array* JSONValue::Parsed::arrayValue() const {
    return node_->kind() == detail::JSONNode::Kind::array ? static_cast<const Array*>(built()) : nullptr;
}

// Once a pointer is published it never changes, so the acquire load returning non-null is the
// whole fast path.
const void* JSONValue::Parsed::built() const {
    void* current = built_.load(std::memory_order_acquire);
    if (current != nullptr) {
        return current;
    }
    using detail::JSONNode;
    using detail::JSONValueAccess;
    void* fresh = nullptr;
    const JSONNode* child = node_->firstChild();
    if (node_->kind() == JSONNode::Kind::object) {
        auto members = std::make_unique<Object>();
        const bool sorted = node_->hasSortedKeys();
        // An object's children alternate key and value: the value follows its key, and the next
        // key follows past the value's whole subtree.
        for (std::uint64_t i = 0; i < node_->size(); ++i) {
            const JSONNode* value = child->nextSibling();
            std::string key(child->textValue());
            // Strictly increasing keys can each be appended with a hint at the end, at amortized
            // constant cost and with no duplicates. Otherwise `insert_or_assign` lets the last
            // duplicate win, so {"a":1,"a":2} gives "a" → 2.
            if (sorted) {
                members->emplace_hint(members->end(), std::move(key),
                                      JSONValueAccess::fromNode(document_, value));
            } else {
                members->insert_or_assign(std::move(key), JSONValueAccess::fromNode(document_, value));
            }
            child = value->nextSibling();
        }
        fresh = members.release();
    } else {
        auto elements = std::make_unique<Array>();
        elements->reserve(node_->size());
        for (std::uint64_t i = 0; i < node_->size(); ++i) {
            elements->push_back(JSONValueAccess::fromNode(document_, child));
            child = child->nextSibling();
        }
        fresh = elements.release();
    }
    // Publishes only if `built_` is still null. When another thread won the race, `current` now
    // holds its pointer; this thread discards its own copy and returns the winner's.
    if (built_.compare_exchange_strong(current, fresh, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
        return fresh;
    }
    if (node_->kind() == JSONNode::Kind::object) {
        delete static_cast<Object*>(fresh);
    } else {
        delete static_cast<Array*>(fresh);
    }
    return current;
}

namespace detail {

// Scalars are copied into standalone values that keep no reference to the document. Containers
// hold the shared_ptr, so the nodes stay alive as long as any value uses them.
JSONValue JSONValueAccess::fromNode(const std::shared_ptr<const JSONDocument>& document,
                                    const JSONNode* node) {
    JSONValue value;
    switch (node->kind()) {
        case JSONNode::Kind::null:
            break;
        case JSONNode::Kind::falseLiteral:
            value.storage_.emplace<bool>(false);
            break;
        case JSONNode::Kind::trueLiteral:
            value.storage_.emplace<bool>(true);
            break;
        case JSONNode::Kind::number:
            value.storage_.emplace<JSONValue::Number>(JSONValue::Number{std::string(node->textValue())});
            break;
        case JSONNode::Kind::string:
            value.storage_.emplace<std::string>(node->textValue());
            break;
        case JSONNode::Kind::array:
        case JSONNode::Kind::object:
            value.storage_.emplace<JSONValue::Parsed>(document, node);
            break;
    }
    return value;
}

// Null also for containers built in code, which have no node.
const JSONNode* JSONValueAccess::parsedNode(const JSONValue& value) {
    const auto* parsed = std::get_if<JSONValue::Parsed>(&value.storage_);
    return parsed == nullptr ? nullptr : parsed->node();
}

}  // namespace detail

std::optional<std::int64_t> JSONValue::pythonInt() const {
    const auto* text = numberText();
    if (text == nullptr) {
        return std::nullopt;
    }
    // The digit check rejects fractions and exponents, such as "1.0" and "1e3", that `from_chars`
    // would stop short at. Leading zeros pass: "007" gives 7.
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
    // A literal with more digits than int64 holds, such as "9223372036854775808", yields
    // `result_out_of_range` and therefore nothing.
    if (result.ec != std::errc() || result.ptr != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace kestrune
