#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "Support/JSONValue.h"

namespace kestrune::detail {

// One value of a parsed document, 16 bytes. The values lie in preorder: a container's children follow
// it, and `span` (the node count of its whole subtree) leads past them to its next sibling. An object's
// children are its members' key and value by turns, in the order they were read.
struct JSONNode {
    enum class Kind : std::uint8_t { null, falseLiteral, trueLiteral, number, string, array, object };

    static constexpr std::uint64_t kindMask = 0x0F;
    // An object whose keys were read in strictly increasing byte order: no sort and no duplicate.
    static constexpr std::uint64_t sortedKeysFlag = 0x10;
    // A string holding a byte below 0x20, '"' or '\\': only such strings need a look when written.
    static constexpr std::uint64_t needsEscapesFlag = 0x20;
    static constexpr unsigned sizeShift = 8;
    static constexpr std::size_t inlineCapacity = 8;

    std::uint64_t header;  // kind, flags, and the byte length (text) or child count (containers)
    union {
        const char* text;                 // longer texts live in the document's byte store
        char inlineText[inlineCapacity];  // texts this short live here
        std::uint64_t span;               // containers
    };

    Kind kind() const { return static_cast<Kind>(header & kindMask); }
    std::uint64_t size() const { return header >> sizeShift; }
    bool isContainer() const { return kind() >= Kind::array; }
    bool hasSortedKeys() const { return (header & sortedKeysFlag) != 0; }
    bool needsEscapes() const { return (header & needsEscapesFlag) != 0; }

    std::string_view textValue() const {
        const std::size_t length = size();
        return {length <= inlineCapacity ? inlineText : text, length};
    }
    // What escaping adds to a long string that needs escapes, kept just before its bytes.
    std::uint64_t escapeBytes() const {
        std::uint64_t count;
        std::memcpy(&count, text - sizeof count, sizeof count);
        return count;
    }
    const JSONNode* firstChild() const { return this + 1; }
    const JSONNode* nextSibling() const { return this + (isContainer() ? span : 1); }
};
static_assert(sizeof(JSONNode) == 16);

// A parsed document's storage: its nodes and the bytes of texts too long to sit in a node, reserved from
// the text's length up front. The byte store never needs more than twice the text: a copied string is no
// longer than its source, and the eight-byte count kept before a long escaped string is shorter than that
// string's source. Large documents take one mapping with huge pages where the system offers them, so a
// big parse costs a few page faults instead of one per 4 KiB.
class JSONDocument {
public:
    explicit JSONDocument(std::size_t textLength);
    ~JSONDocument();
    JSONDocument(const JSONDocument&) = delete;
    JSONDocument& operator=(const JSONDocument&) = delete;

    // Node indexes, not addresses, stay valid while the document is being filled.
    std::size_t addNode() {
        if (nodeCount_ == nodeCapacity_) {
            growNodes();
        }
        return nodeCount_++;
    }
    JSONNode& node(std::size_t index) { return nodes_[index]; }
    std::size_t nodeCount() const { return nodeCount_; }
    const JSONNode* root() const { return nodes_; }

    // Where the next long text goes; commit what was written there.
    char* byteCursor() { return bytes_ + bytesUsed_; }
    void commitBytes(std::size_t count) { bytesUsed_ += count; }

private:
    void growNodes();

    JSONNode* nodes_ = nullptr;
    std::size_t nodeCount_ = 0;
    std::size_t nodeCapacity_ = 0;
    char* bytes_ = nullptr;
    std::size_t bytesUsed_ = 0;
    void* mapping_ = nullptr;  // set when both live in one mapping
    std::size_t mappingSize_ = 0;
};

// The reader's and writer's way into JSONValue's storage.
struct JSONValueAccess {
    // Containers stay in the document; scalars become values of their own.
    static JSONValue fromNode(const std::shared_ptr<const JSONDocument>& document, const JSONNode* node);
    // The document node behind a container the reader made, else null.
    static const JSONNode* parsedNode(const JSONValue& value);
};

}  // namespace kestrune::detail
