/*
 * Appends a token id in decimal, then "/key", to the tokens path.
 */
#include "NewAPI/NewApiEndpoints.h"

#include <charconv>

namespace kestrune::NewApiEndpoints {

std::string tokenKey(std::int64_t id) {
    // Twenty characters fit any int64, minus sign included.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
    std::string path(tokens);
    path.append(digits, end);
    path += "/key";
    return path;
}

}  // namespace kestrune::NewApiEndpoints
