#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune {

namespace detail {
class JSONDocument;
struct JSONNode;
struct JSONValueAccess;
}  // namespace detail

// One JSON value. Numbers keep the literal text they were read or built with, so a value written back
// carries exactly the digits it came with; two numbers are equal only when their texts are.
class JSONValue {
public:
    using Object = std::map<std::string, JSONValue>;
    using Array = std::vector<JSONValue>;

    enum class Kind { object, array, string, number, boolean, null };

    JSONValue() = default;  // null

    static JSONValue object(Object members);
    static JSONValue array(Array elements);
    static JSONValue string(std::string text);
    // Throws std::invalid_argument unless `literal` is a whole JSON number literal.
    static JSONValue number(std::string_view literal);
    static JSONValue integer(std::int64_t value);  // plain decimal
    static JSONValue boolean(bool value);
    static JSONValue null() { return JSONValue(); }

    static bool isNumberLiteral(std::string_view text);

    Kind kind() const;
    bool isObject() const { return kind() == Kind::object; }
    bool isNull() const { return kind() == Kind::null; }

    // The member under `key`; null when this is not an object or has no such member.
    const JSONValue* operator[](std::string_view key) const;
    const Object* objectValue() const;
    const Array* arrayValue() const;
    const std::string* stringValue() const;  // a number's text is not a string
    const std::string* numberText() const;
    std::optional<bool> boolValue() const;

    // A plain decimal integer literal (optional "-", digits only, leading zeros allowed) that fits in a
    // signed 64-bit integer; nothing for every other value.
    std::optional<std::int64_t> pythonInt() const;

    bool operator==(const JSONValue& other) const;

private:
    friend struct detail::JSONValueAccess;

    struct Number {
        std::string literal;
        bool operator==(const Number&) const = default;
    };

    // A container the reader left in its document's compact form. The map or list that an accessor
    // hands out is built on first use, once even when threads ask at the same time; copies share the
    // document, which never changes, and build their own.
    class Parsed {
    public:
        Parsed(std::shared_ptr<const detail::JSONDocument> document, const detail::JSONNode* node)
            : document_(std::move(document)), node_(node) {}
        Parsed(const Parsed& other) : document_(other.document_), node_(other.node_) {}
        // The moved-from value keeps the document too, so it stays a valid value that can still be asked.
        Parsed(Parsed&& other) noexcept
            : document_(other.document_), node_(other.node_), built_(other.built_.exchange(nullptr)) {}
        Parsed& operator=(Parsed other) noexcept {
            std::swap(document_, other.document_);
            std::swap(node_, other.node_);
            built_.store(other.built_.exchange(built_.load()));
            return *this;
        }
        ~Parsed();

        const detail::JSONNode* node() const { return node_; }
        const std::shared_ptr<const detail::JSONDocument>& document() const { return document_; }
        const Object* objectValue() const;
        const Array* arrayValue() const;

    private:
        const void* built() const;

        std::shared_ptr<const detail::JSONDocument> document_;
        const detail::JSONNode* node_;
        mutable std::atomic<void*> built_{nullptr};
    };

    std::variant<std::monostate, Object, Array, std::string, Number, bool, Parsed> storage_;
};

}  // namespace kestrune
