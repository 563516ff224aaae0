/*
 * Checks the DER encoders for lengths, non-negative integers and bit strings, and the key
 * structure built by rsaPublicKeySPKI.
 */
#include "Support/DER.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(DER, LengthOctets) {
    struct Case {
        std::size_t length;
        std::string octets;
    };
    // Below 128 the length is one byte. Otherwise 0x80 plus the byte count is followed by the
    // big-endian length, so 300 becomes 0x82 0x01 0x2c.
    const Case cases[] = {
        {0, "\0"s},        {127, "\x7f"},        {128, "\x81\x80"},     {200, "\x81\xc8"},
        {255, "\x81\xff"}, {256, "\x82\x01\0"s}, {300, "\x82\x01\x2c"}, {65536, "\x83\x01\0\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(DER::detail::length(c.length), c.octets);
    }
}

TEST(DER, IntegerIsMinimalAndNonNegative) {
    struct Case {
        std::string value;
        std::string encoded;
    };
    // The tag is 0x02 and leading zeros are stripped. Empty or all-zero input becomes one zero
    // byte. A zero is put back when the top bit is set, so the value stays non-negative: 0x80
    // encodes as 0x00 0x80.
    const Case cases[] = {
        {"", "\x02\x01\0"s},
        {"\0"s, "\x02\x01\0"s},
        {"\0\0\0"s, "\x02\x01\0"s},
        {"\0\0\x80"s, "\x02\x02\0\x80"s},
        {"\x7f", "\x02\x01\x7f"},
        {"\x01\0\x01"s, "\x02\x03\x01\0\x01"s},
        {"\0\x01\0"s, "\x02\x02\x01\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(DER::detail::integer(c.value), c.encoded);
    }
}

TEST(DER, BitStringHasNoUnusedBits) {
    EXPECT_EQ(DER::detail::bitString("\x30"), "\x03\x02\0\x30"s);
    // The length counts the leading unused-bits byte: 200 + 1 = 201 = 0xc9, written in long form.
    EXPECT_EQ(DER::detail::bitString(std::string(200, 'x')), "\x03\x81\xc9\0"s + std::string(200, 'x'));
}

TEST(DER, SubjectPublicKeyInfoOfASmallKey) {
    // Lengths nest: 29 = 15 for the algorithm part + 14 for the bit string. The bit string's 12
    // bytes are one unused-bits byte plus the 11-byte key sequence, which holds a 4-byte and a
    // 5-byte integer. The modulus keeps its zero byte because 0x80 has its top bit set.
    const std::string expected =
        "\x30\x1d"
        "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00"
        "\x03\x0c\x00"
        "\x30\x09\x02\x02\x00\x80\x02\x03\x01\x00\x01"s;
    EXPECT_EQ(DER::rsaPublicKeySPKI("\0\x80"s, "\x01\0\x01"s), expected);
}

}  // namespace
}  // namespace kestrune
