/*
 * Looks up request headers by name without regard to ASCII case, returning the first match in list
 * order.
 */
#include "NewAPI/NewApiTransport.h"

#include <algorithm>

namespace kestrune {

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::string> NewApiHttpRequest::header(std::string_view name) const {
    for (const auto& header : headers) {
        // Comparing lengths first keeps std::equal from reading past the stored name.
        if (header.name.size() == name.size() &&
            std::equal(name.begin(), name.end(), header.name.begin(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); })) {
            return header.value;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune
