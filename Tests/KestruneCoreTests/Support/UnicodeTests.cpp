#include "Support/Unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kestrune {
namespace {

TEST(Unicode, DecodesLossilyOneReplacementPerMaximalSubpart) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"valid text is unchanged", "a\xC3\x84\xE4\xB8\xAD\xF0\x9F\x98\x80",
         "a\xC3\x84\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"an encoded U+FFFD is valid", fffd, fffd},
        {"truncated four-byte sequence before ASCII",
         "\xF0\x9F\x98"
         "A",
         fffd + "A"},
        {"truncated three-byte sequence at the end", "x\xE4\xB8", "x" + fffd},
        {"overlong two-byte slash", "\xC0\xAF", fffd + fffd},
        {"overlong three-byte form", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lone continuation and invalid lead bytes",
         "\x80\xFF"
         "b",
         fffd + fffd + "b"},
        {"lead byte followed by a new lead", "\xC3\xC3\x84", fffd + "\xC3\x84"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::decodeLossy(c.bytes), c.expected);
        EXPECT_EQ(Unicode::isValidUTF8(c.bytes), c.bytes == c.expected);
        EXPECT_TRUE(Unicode::isValidUTF8(Unicode::decodeLossy(c.bytes)));
        // The same after long ASCII runs, where whole words are checked at once.
        for (const std::string& ascii : {std::string(8, 'x'), std::string(13, 'x')}) {
            const std::string longer = ascii + c.bytes + ascii;
            EXPECT_EQ(Unicode::isValidUTF8(longer), Unicode::decodeLossy(longer) == longer);
        }
    }
}

TEST(Unicode, ConvertsBetweenCodePointsAndUTF8) {
    EXPECT_EQ(Unicode::toCodePoints("a\xF0\x9F\x98\x80\xFF"), std::u32string(U"a\U0001F600\uFFFD"));
    EXPECT_EQ(Unicode::fromCodePoint(U'\u00C4'), "\xC3\x84");
    EXPECT_EQ(Unicode::fromCodePoint(U'\U0010FFFF'), "\xF4\x8F\xBF\xBF");
    EXPECT_EQ(Unicode::fromCodePoint(0xD800), "\xEF\xBF\xBD");
    EXPECT_EQ(Unicode::fromCodePoint(0x110000), "\xEF\xBF\xBD");
}

TEST(Unicode, TrimsTheTwoWhitespaceSets) {
    struct Case {
        const char* name;
        std::string text;
        std::string whitespace;
        std::string whitespaceAndNewlines;
    };
    const Case cases[] = {
        {"tab, NBSP and ideographic space", " \t\u00A0\u3000x y\u3000 ", "x y", "x y"},
        {"line breaks only go with newlines", "\n x\r\n", "\n x\r\n", "x"},
        {"NEL and line separator", "\u0085\u2028x\u2029", "\u0085\u2028x\u2029", "x"},
        {"zero-width space is no whitespace", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},
        {"nothing but blanks", " \t\u3000", "", ""},
        {"empty", "", "", ""},
        {"invalid bytes inside are kept", " \xFFx\xC3 ", "\xFFx\xC3", "\xFFx\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::trimWhitespace(c.text), c.whitespace);
        EXPECT_EQ(Unicode::trimWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines);
    }
}

TEST(Unicode, FindsControlAndFormatCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"tab", "a\tb", true},
        {"delete", "a\x7F", true},
        {"C1 control", "\u0085", true},
        {"zero-width space", "a\u200Bb", true},
        {"soft hyphen", "\u00AD", true},
        {"byte order mark", "\uFEFF", true},
        {"line separator is Zl", "\u2028", false},
        {"combining mark and CJK", "e\u0301\u4E2D", false},
        {"invalid byte reads as U+FFFD", "\xFF", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::containsControlOrFormat(c.text), c.expected);
    }
}

TEST(Unicode, CountsExtendedGraphemeClusters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"combining acute", "e\u0301e", 2},
        {"two flags", "\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", 2},
        {"odd regional indicator stands alone", "\U0001F1E8\U0001F1F3\U0001F1FA", 2},
        {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"skin-tone modifier", "\U0001F44D\U0001F3FD", 1},
        {"CRLF is one", "a\r\nb", 3},
        {"LF CR is two", "\n\r", 2},
        {"Hangul jamo syllable", "\u1100\u1161\u11A8", 1},
        {"invalid bytes count one each", "\xFF\xFE", 2},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::graphemeCount(c.text), c.count);
    }
}

TEST(Unicode, TakesGraphemePrefixesAndSuffixes) {
    const std::string text = "e\u0301\U0001F1E8\U0001F1F3\U0001F468\u200D\U0001F469a\r\n";
    struct Case {
        std::size_t count;
        std::string prefix;
        std::string suffix;
    };
    const Case cases[] = {
        {0, "", ""},
        {1, "e\u0301", "\r\n"},
        {2, "e\u0301\U0001F1E8\U0001F1F3", "a\r\n"},
        {3, "e\u0301\U0001F1E8\U0001F1F3\U0001F468\u200D\U0001F469", "\U0001F468\u200D\U0001F469a\r\n"},
        {5, text, text},
        {99, text, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Unicode::graphemePrefix(text, c.count), c.prefix);
        EXPECT_EQ(Unicode::graphemeSuffix(text, c.count), c.suffix);
    }
    // Slices are taken from the bytes given, not from a repaired copy.
    EXPECT_EQ(Unicode::graphemePrefix("\xFF"
                                      "ab",
                                      2),
              "\xFF"
              "a");
    EXPECT_EQ(Unicode::graphemeSuffix("ab\xC3", 1), "\xC3");
}

// The prefix length looks only at a head of the text, which it grows as needed; it must agree with the
// clusters of the whole text, also where a head ends inside a cluster or inside an invalid sequence.
TEST(Unicode, PrefixLengthAgreesWithTheWholeText) {
    const std::vector<std::string> pieces = {"a", "\r", "\n", "e\u0301", "\u0301", "\U0001F1E8", "\U0001F1F3",
                                             "\u200D", "\U0001F468", "\U0001F3FD", "风", "\xE4", "\x80",
                                             "\xF0\x9F", "\u0915\u094D",
                                             // long clusters, so that heads must grow
                                             "\u0301\u0301\u0301\u0301\u0301\u0301\u0301\u0301",
                                             "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"};
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (std::size_t i = 0, n = random() % 400; i < n; ++i) {
            text += pieces[random() % pieces.size()];
        }
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::size_t count = Unicode::graphemeCount(text);
        for (const std::size_t n :
             {std::size_t{0}, std::size_t{1}, count / 3, count / 2, count - std::min(count, std::size_t{1}),
              count, count + 1, static_cast<std::size_t>(random() % (count + 2))}) {
            SCOPED_TRACE(n);
            const auto length = Unicode::graphemePrefixLength(text, n);
            if (n > count) {
                EXPECT_EQ(length, std::nullopt);
                EXPECT_EQ(Unicode::graphemePrefix(text, n), text);
            } else {
                EXPECT_EQ(length, text.size() - Unicode::graphemeSuffix(text, count - n).size());
                EXPECT_EQ(Unicode::graphemePrefix(text, n), text.substr(0, length.value_or(0)));
            }
        }
    }
}

TEST(Unicode, LowercasesFullyWithoutLocale) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"umlaut and final sigma", "\u00C4\u03A3", "\u00E4\u03C2"},
        {"sigma inside a word", "\u03A3\u0391\u03A3\u0391", "\u03C3\u03B1\u03C3\u03B1"},
        {"dotted capital I keeps its dot", "\u0130", "i\u0307"},
        {"capital sharp s", "\u1E9E", "\u00DF"},
        {"ASCII and digits", "ABC-09z", "abc-09z"},
        {"invalid bytes become U+FFFD", "A\xFF", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Unicode::lowercased(c.text), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
