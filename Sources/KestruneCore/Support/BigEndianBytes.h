#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Unsigned numbers written as big-endian bytes. Leading zero bytes never count.
namespace kestrune::BigEndianBytes {

// Significant bits; 0 for an empty or all-zero string.
std::size_t bitLength(std::string_view bytes);
// The value, or std::nullopt when it needs more than eight bytes.
std::optional<std::uint64_t> uint64(std::string_view bytes);
// -1, 0 or 1 as the first number is smaller than, equal to or larger than the second.
int compare(std::string_view lhs, std::string_view rhs);

}  // namespace kestrune::BigEndianBytes
