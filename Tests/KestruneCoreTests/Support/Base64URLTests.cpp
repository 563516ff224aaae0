/*
 * Checks the exception-based Base64URL codec. Its decoder refuses fill and malformed text with a
 * Base64URLError whose kind tells the two failures apart.
 */
#include "Support/Base64URL.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace kestrune {
namespace {

using Kind = Base64URLError::Kind;

// Turns a thrown error into its kind, so each case can expect either bytes or an error in one
// comparison.
std::variant<std::string, Kind> decodeOutcome(const std::string& text) {
    try {
        return Base64URL::decodeNoPadding(text);
    } catch (const Base64URLError& error) {
        return error.kind();
    }
}

TEST(Base64URL, DecodesWithoutFill) {
    struct Case {
        const char* text;
        std::variant<std::string, Kind> expected;
    };
    // Unlike Base64::decodeURLNoPadding, this decoder also takes the standard alphabet and treats
    // empty text as an error of the fill kind. Five characters, whitespace and non-zero unused
    // bits are invalid.
    const Case cases[] = {
        {"YWJj", std::string("abc")},
        {"YQ", std::string("a")},
        {"YWI", std::string("ab")},
        {"-_8", std::string("\xfb\xff")},
        // Both alphabets map onto the same decoder.
        {"+/8", std::string("\xfb\xff")},
        {"", Kind::mustBeWithoutPadding},
        {"YQ==", Kind::mustBeWithoutPadding},
        {"Y=Jj", Kind::mustBeWithoutPadding},
        {"YWJjZ", Kind::notValidBase64URL},
        {"YW Jj", Kind::notValidBase64URL},
        {"YWJj\n", Kind::notValidBase64URL},
        {"YR", Kind::notValidBase64URL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decodeOutcome(c.text), c.expected);
    }
}

TEST(Base64URL, EncodesWithoutFill) {
    // Encoding always uses '-' and '_' and never adds fill.
    EXPECT_EQ(Base64URL::encodeNoPadding("abc"), "YWJj");
    EXPECT_EQ(Base64URL::encodeNoPadding("\xfb\xff"), "-_8");
    EXPECT_EQ(Base64URL::encodeNoPadding("a"), "YQ");
}

}  // namespace
}  // namespace kestrune
