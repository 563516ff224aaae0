#include "Support/JSONDocument.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace kestrune::detail {

namespace {

// Below this a document's storage comes from malloc, whose freed memory the next parse reuses without
// a fault; above it faults dominate and huge pages pay off.
constexpr std::size_t mappedFromTextLength = 4u << 20;
constexpr std::size_t hugePageSize = 2u << 20;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

JSONDocument::JSONDocument(std::size_t textLength) {
    // Every node starts at its own byte of the text, so a text of n bytes has at most n nodes.
    const std::size_t maxNodes = textLength + 1;
    if (textLength >= mappedFromTextLength) {
        const std::size_t byteArea = roundUp(2 * textLength + 16, alignof(JSONNode));
        const std::size_t wanted = byteArea + maxNodes * sizeof(JSONNode);
        mappingSize_ = roundUp(wanted, hugePageSize) + hugePageSize;
        void* mapping =
            mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::bad_alloc();
        }
        mapping_ = mapping;
        const auto address = reinterpret_cast<std::uintptr_t>(mapping);
        char* aligned = reinterpret_cast<char*>(roundUp(address, hugePageSize));
#ifdef MADV_HUGEPAGE
        madvise(aligned, mappingSize_ - hugePageSize, MADV_HUGEPAGE);  // advice only: failure is harmless
#endif
        bytes_ = aligned;
        nodes_ = reinterpret_cast<JSONNode*>(aligned + byteArea);
        nodeCapacity_ = maxNodes;
        return;
    }
    bytes_ = static_cast<char*>(std::malloc(2 * textLength + 16));
    // Typical documents take two to eight bytes of text per node; growing covers the rest.
    nodeCapacity_ = textLength / 4 + 8;
    nodes_ = static_cast<JSONNode*>(std::malloc(nodeCapacity_ * sizeof(JSONNode)));
    if (bytes_ == nullptr || nodes_ == nullptr) {
        std::free(bytes_);
        std::free(nodes_);
        throw std::bad_alloc();
    }
}

JSONDocument::~JSONDocument() {
    if (mapping_ != nullptr) {
        munmap(mapping_, mappingSize_);
    } else {
        std::free(bytes_);
        std::free(nodes_);
    }
}

void JSONDocument::growNodes() {
    // A mapped document was reserved for the most nodes its text can hold, so only malloc'd ones grow.
    const std::size_t capacity = nodeCapacity_ * 2;
    auto* grown = static_cast<JSONNode*>(std::realloc(nodes_, capacity * sizeof(JSONNode)));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    nodes_ = grown;
    nodeCapacity_ = capacity;
}

}  // namespace kestrune::detail
