#include "Support/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

TEST(Regex, FollowsTheEngineSemanticsOthersRelyOn) {
    struct Case {
        const char* name;
        const char* pattern;
        std::uint32_t flags;
        std::string subject;
        bool found;
    };
    const Case cases[] = {
        {"\\s takes ideographic space", "^\\s+$", Regex::none, "\u3000\u00A0\t", true},
        {"\\s refuses zero-width space", "\\s", Regex::none, "a\u200Bb", false},
        {"$ before a final line feed", "^abc$", Regex::none, "abc\n", true},
        {"$ before a final CRLF", "^abc$", Regex::none, "abc\r\n", true},
        {"$ not before an inner line feed", "^abc$", Regex::none, "abc\n\n", false},
        {"$ at every line only with multiline", "^b$", Regex::none, "a\nb\nc", false},
        {"multiline", "^b$", Regex::multiline, "a\nb\nc", true},
        {". skips a line feed", "a.c", Regex::none, "a\nc", false},
        {"dotAll", "a.c", Regex::dotAll, "a\nc", true},
        {"case-insensitive beyond ASCII", "\u00E4\u03C3", Regex::caseInsensitive, "\u00C4\u03A3", true},
        {"inline case-insensitive flag", "(?i)bearer", Regex::none, "BEARER", true},
        {"\\b at a word edge", "\\bnpm_", Regex::none, "xnpm_", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Regex(c.pattern, c.flags).search(c.subject), c.found);
    }
}

TEST(Regex, FullMatchNeedsTheWholeSubject) {
    const Regex digits("[0-9]+");
    EXPECT_TRUE(digits.fullMatch("123"));
    EXPECT_FALSE(digits.fullMatch("123a"));
    EXPECT_FALSE(digits.fullMatch(""));
    EXPECT_TRUE(digits.search("a1"));
}

TEST(Regex, ReportsCapturesAsByteRangesOfTheSubject) {
    // A supplementary character before the match is two UTF-16 units but four bytes.
    const std::string subject = "\U0001F600\u00C4\u4E2D k=v9";
    const auto match = Regex("(\\w)=(x)?(\\w+)").firstMatch(subject);
    ASSERT_TRUE(match);
    ASSERT_EQ(match->groups.size(), 4u);
    EXPECT_EQ(match->whole(), (Regex::Group{10, 14, "k=v9"}));
    EXPECT_EQ(match->groups[1], (Regex::Group{10, 11, "k"}));
    EXPECT_EQ(match->groups[2], std::nullopt);
    EXPECT_EQ(match->groups[3], (Regex::Group{12, 14, "v9"}));
    EXPECT_EQ(match->group(2), std::nullopt);
    EXPECT_EQ(match->group(3), "v9");
    EXPECT_THROW(match->group(4), std::out_of_range);

    EXPECT_EQ(Regex("z").firstMatch(subject), std::nullopt);
}

TEST(Regex, FindsAllMatchesLeftToRight) {
    const auto texts = [](const std::vector<Regex::Match>& matches) {
        std::vector<std::string> out;
        for (const auto& m : matches) {
            out.push_back(m.whole().text);
        }
        return out;
    };
    EXPECT_EQ(texts(Regex("[0-9]+").allMatches("1a22\U0001F600333")),
              (std::vector<std::string>{"1", "22", "333"}));

    // Empty matches advance by whole code points and land on byte boundaries.
    std::vector<std::size_t> begins;
    for (const auto& m : Regex("x*").allMatches("a\U0001F600")) {
        begins.push_back(m.whole().begin);
    }
    EXPECT_EQ(begins, (std::vector<std::size_t>{0, 1, 5}));

    // Invalid bytes take part as U+FFFD and keep their place in the subject.
    const auto afterInvalid = Regex("b").allMatches(
        "\xFF\xE4\xB8"
        "b");
    ASSERT_EQ(afterInvalid.size(), 1u);
    EXPECT_EQ(afterInvalid[0].whole().begin, 3u);
}

TEST(Regex, ReplacesLiterallyOrByTemplate) {
    const Regex credentials("(?i)\\b((?:https?|socks(?:5h?)?)://)[^/\\s@]+@");
    const std::string subject = "GET HTTPS://u:p@reg/x and socks5h://me@proxy";
    EXPECT_EQ(credentials.replaceAllLiteral(subject, "$1***@"), "GET $1***@reg/x and $1***@proxy");
    EXPECT_EQ(credentials.replaceAll(subject, "$1***:***@"),
              "GET HTTPS://***:***@reg/x and socks5h://***:***@proxy");

    struct Case {
        const char* name;
        const char* replacementTemplate;
        std::string expected;
    };
    const Case cases[] = {
        {"escaped dollar", "\\$1", "<$1>"},
        {"group beyond the pattern stays literal", "$9", "<$9>"},
        {"longest existing group wins", "$12", "<a2>"},
        {"group that did not take part gives nothing", "[$2]", "<[]>"},
        {"whole match", "$0$0", "<a=a=>"},
        {"dollar without digit", "$x", "<$x>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Regex("(a)(b)?=").replaceAll("<a=>", c.replacementTemplate), c.expected);
    }

    // Bytes outside the matches are copied, invalid or not.
    EXPECT_EQ(Regex("b").replaceAllLiteral("\xFF"
                                           "b\xC3",
                                           "c"),
              "\xFF"
              "c\xC3");
    EXPECT_EQ(Regex("x*").replaceAllLiteral("\u00E4b", "-"), "-\u00E4-b-");
}

TEST(Regex, RefusesBadPatternsNamingThem) {
    for (const std::string pattern : {"(", "[a-", "a{2,1}", "\\", "\xFF"}) {
        SCOPED_TRACE(pattern);
        try {
            Regex regex(pattern);
            ADD_FAILURE() << "compiled";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("\"" + pattern + "\""), std::string::npos)
                << error.what();
        }
    }
    EXPECT_THROW(Regex("a", 1u << 7), std::invalid_argument);
}

TEST(Regex, StopsRunawayMatchesWithAnError) {
    // Exponential backtracking runs into the time limit; the error names the pattern, never the subject.
    try {
        Regex("(a+)+$").search("sk-secret " + std::string(40, 'a') + "!");
        ADD_FAILURE() << "no error";
    } catch (const RegexLimitError& error) {
        EXPECT_NE(std::string(error.what()).find("(a+)+$"), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("sk-secret"), std::string::npos) << error.what();
    }
    // One saved state per character runs into the backtracking memory limit.
    EXPECT_THROW(Regex("(a|b)*!").search(std::string(5'000'000, 'a') + "!"), RegexLimitError);
}

TEST(Regex, OneRegexServesManyThreads) {
    const Regex pair("(\\w+)=(\\d+)");
    std::vector<int> failures(4, 0);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 300; ++i) {
                    const std::string value = std::to_string(t * 1000 + i);
                    const auto match = pair.firstMatch("\u4E2D key" + std::to_string(t) + "=" + value);
                    if (!match || match->group(2) != value || match->whole().begin != 4) {
                        ++failures[static_cast<std::size_t>(t)];
                    }
                }
            });
        }
    }
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrune
