/*
 * Checks the Base64 codec in two forms: standard with '=' fill, and the URL alphabet without fill.
 * Decoding returns nullopt for any text that is not exactly what encoding would have produced.
 */
#include "Support/Base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesWithFill) {
    struct Case {
        std::string bytes;
        std::string standard;
        std::string url;
    };
    // One input byte gives two characters plus two '=', two bytes give three plus one, and three
    // bytes give four with none. The URL form drops the fill and uses '-' and '_' in place of '+'
    // and '/'. The NUL case needs the s suffix, or the literal would end at the first NUL.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"\0\0\0"s, "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(Base64::encode(c.bytes), c.standard);
        EXPECT_EQ(Base64::encodeURLNoPadding(c.bytes), c.url);
    }
}

TEST(Base64, StandardDecodingIsStrict) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    };
    // Standard decoding is strict. The length must be a multiple of four, and fill may only end
    // the last group as one or two '='. Unused bits must be zero: "Zh==" differs from "Zg==" only
    // there. Any character outside the standard alphabet is refused, including the URL characters,
    // whitespace, NUL and non-ASCII.
    const Case cases[] = {
        {"empty", "", ""},
        {"two fill characters", "Zg==", "f"},
        {"one fill character", "Zm8=", "fo"},
        {"no fill", "Zm9vYmFy", "foobar"},
        {"plus and slash", "+/8=", "\xfb\xff"},
        {"missing fill", "Zg", std::nullopt},
        {"short fill", "Zg=", std::nullopt},
        {"extra fill", "Zg===", std::nullopt},
        {"fill after a full group", "Zm9v====", std::nullopt},
        {"fill inside", "Zg==Zm9v", std::nullopt},
        {"fill first", "=Zm9", std::nullopt},
        {"fill in the middle of a group", "Zm=v", std::nullopt},
        {"three fill characters", "Z===", std::nullopt},
        {"non-zero unused bits", "Zh==", std::nullopt},
        {"URL alphabet", "-_8=", std::nullopt},
        {"line break", "Zm9v\nYmFy", std::nullopt},
        {"trailing line break", "Zm9v\n", std::nullopt},
        {"blank", "Zm9v YmFy", std::nullopt},
        {"NUL", "Zm\0v"s, std::nullopt},
        {"non-ASCII", "Zm9\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Base64::decode(c.text), c.bytes);
    }
}

TEST(Base64, URLDecodingRefusesFillAndTheStandardAlphabet) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    };
    // Without fill, a length of one modulo four can never come from encoding, so "Zm9vY" is
    // refused. '=' and the standard '+' and '/' are refused too.
    const Case cases[] = {
        {"empty", "", ""},
        {"two characters", "Zg", "f"},
        {"URL alphabet", "-_8", "\xfb\xff"},
        {"fill", "Zg==", std::nullopt},
        {"standard alphabet", "+/8", std::nullopt},
        {"single character", "Zm9vY", std::nullopt},
        {"non-zero unused bits", "Zh", std::nullopt},
        {"line break", "Zm9v\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Base64::decodeURLNoPadding(c.text), c.bytes);
    }
}

TEST(Base64, EveryLengthAndByteRoundTrips) {
    std::string bytes;
    // Bytes count down from 255, so by length 256 every byte value has appeared. Each remainder of
    // the length modulo three is covered many times, for both forms.
    for (int length = 0; length <= 260; ++length) {
        SCOPED_TRACE(length);
        // ASSERT stops at the first failing length, so the trace names it.
        ASSERT_EQ(Base64::decode(Base64::encode(bytes)), bytes);
        ASSERT_EQ(Base64::decodeURLNoPadding(Base64::encodeURLNoPadding(bytes)), bytes);
        bytes.push_back(static_cast<char>(255 - length % 256));
    }
}

}  // namespace
}  // namespace kestrune
