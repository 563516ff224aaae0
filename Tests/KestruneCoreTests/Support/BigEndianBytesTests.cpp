/*
 * Checks helpers that treat a byte string as an unsigned big-endian integer, where leading zero
 * bytes never change the value.
 */
#include "Support/BigEndianBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(BigEndianBytes, BitLengthIgnoresLeadingZeros) {
    struct Case {
        std::string bytes;
        std::size_t bits;
    };
    // The bit count starts at the first non-zero byte. 0x01 followed by 255 bytes of 0xff gives 1
    // + 255 × 8 = 2041, and 0x7f 0xff after a zero gives 7 + 8 = 15.
    const Case cases[] = {
        {"", 0},        {"\0\0"s, 0},        {"\x01", 1},      {"\0\x80"s, 8},
        {"\x01\0"s, 9}, {"\0\x7f\xff"s, 15}, {"\xff\xff", 16}, {"\x01" + std::string(255, '\xff'), 2041},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(BigEndianBytes::bitLength(c.bytes), c.bits);
    }
}

TEST(BigEndianBytes, UInt64FitsEightSignificantBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> value;
    };
    // Any number of leading zero bytes is skipped. Only more than eight significant bytes gives
    // nullopt, so nine bytes starting with 0x01 overflow.
    const Case cases[] = {
        {"empty", "", 0},
        {"zeros", "\0\0\0"s, 0},
        {"65537", "\x01\0\x01"s, 65537},
        {"leading zeros beyond eight bytes", std::string(10, '\0') + "\x03", 3},
        {"eight bytes", std::string(8, '\xff'), UINT64_MAX},
        {"zero then eight bytes", "\0"s + std::string(8, '\xff'), UINT64_MAX},
        {"nine bytes", "\x01"s + std::string(8, '\0'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BigEndianBytes::uint64(c.bytes), c.value);
    }
}

TEST(BigEndianBytes, CompareLengthThenBytes) {
    struct Case {
        std::string lhs;
        std::string rhs;
        int expected;
    };
    // Leading zeros are ignored, then the longer significant part is larger, then bytes compare as
    // unsigned, so 0x80 beats 0x7f. The result is always -1, 0 or 1.
    const Case cases[] = {
        {"", "\0"s, 0},          {"\0\x01"s, "\x01", 0},       {"\x01\0"s, "\xff", 1},
        {"\xff", "\x01\0"s, -1}, {"\x01\x02", "\x01\x03", -1}, {"\x01\x03", "\x01\x02", 1},
        {"\x80", "\x7f", 1},
    };
    for (const auto& c : cases) {
        // The bytes are mostly unprintable, so PrintToString escapes them for the trace.
        SCOPED_TRACE(testing::PrintToString(c.lhs) + " vs " + testing::PrintToString(c.rhs));
        EXPECT_EQ(BigEndianBytes::compare(c.lhs, c.rhs), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
