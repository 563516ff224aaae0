/*
 * Treats byte strings as unsigned big-endian numbers and strips leading zero bytes first, so
 * padded and unpadded forms of the same number measure and compare alike.
 */
#include "Support/BigEndianBytes.h"

#include <bit>

namespace kestrune::BigEndianBytes {

namespace {

std::string_view withoutLeadingZeros(std::string_view bytes) {
    const std::size_t first = bytes.find_first_not_of('\0');
    return first == std::string_view::npos ? std::string_view() : bytes.substr(first);
}

}  // namespace

std::size_t bitLength(std::string_view bytes) {
    const std::string_view significant = withoutLeadingZeros(bytes);
    if (significant.empty()) {
        return 0;
    }
    const auto top = static_cast<unsigned char>(significant.front());
    // Example: 00 01 80 strips to 01 80, giving 8 * 1 + bit_width(0x01) = 9 bits.
    return 8 * (significant.size() - 1) + static_cast<std::size_t>(std::bit_width(top));
}

std::optional<std::uint64_t> uint64(std::string_view bytes) {
    const std::string_view significant = withoutLeadingZeros(bytes);
    // Nine or more significant bytes cannot fit. Eight bytes fill exactly 64 bits through the
    // shifts below.
    if (significant.size() > 8) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char byte : significant) {
        value = (value << 8) | static_cast<unsigned char>(byte);
    }
    return value;
}

int compare(std::string_view lhs, std::string_view rhs) {
    const std::string_view a = withoutLeadingZeros(lhs);
    const std::string_view b = withoutLeadingZeros(rhs);
    // Once the zeros are gone, the longer number is larger. Equal lengths are compared byte by
    // byte from the most significant end.
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

}  // namespace kestrune::BigEndianBytes
