#include "Diagnostics/DiagnosticsRedaction.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "Support/Regex.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

using DiagnosticsRedaction::detectProxyEnvironment;
using DiagnosticsRedaction::redactProxyValue;
using DiagnosticsRedaction::redactSecret;
using DiagnosticsRedaction::sanitizeText;

TEST(DiagnosticsRedaction, DisplayMaskCountsUserPerceivedCharacters) {
    const std::string e = "e\u0301";                  // e + combining acute: one character
    const std::string flag = "\U0001F1E8\U0001F1F3";  // two regional indicators
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // ZWJ sequence
    struct Case {
        const char* name;
        std::optional<std::string> secret;
        std::string mask;
    };
    const Case cases[] = {
        {"absent", std::nullopt, "-"},
        {"empty", "", "-"},
        {"one", "a", "****"},
        {"four", "abcd", "****"},
        {"five", "abcde", "ab...de"},
        {"eight", "abcdefgh", "ab...gh"},
        {"nine", "abcdefghi", "abcd...fghi"},
        {"four combining sequences", e + e + e + e, "****"},
        {"five combining sequences", e + "b" + e + "d" + e, e + "b..." + "d" + e},
        {"flags and ZWJ emoji", flag + family + "cdefgh" + family + flag,
         flag + family + "cd..." + "gh" + family + flag},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactSecret(c.secret), c.mask);
    }
}

TEST(DiagnosticsRedaction, SanitizeMasksSecretsInOrderThenHeaders) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::optional<std::string>> secrets;
        std::string expected;
    };
    const Case cases[] = {
        {"absent and empty secrets are skipped",
         "pw hunter22 and hunter22",
         {std::nullopt, "", "hunter22"},
         "pw hu...22 and hu...22"},
        {"secret is plain text, not a pattern", "a.c abc a.c", {"a.c"}, "**** abc ****"},
        {"later secrets see earlier masks", "topsecret1", {"topsecret1", "...ret1"}, "tops.....t1"},
        {"header in any case",
         "authorization: bearer abc.def next",
         {},
         "Authorization: Bearer [REDACTED] next"},
        {"no blank before Bearer needed",
         "AUTHORIZATION:Bearer\ttok",
         {},
         "Authorization: Bearer [REDACTED]"},
        {"Unicode blanks count as whitespace",
         "Authorization:\u3000Bearer\u3000tok\u00A0rest",
         {},
         "Authorization: Bearer [REDACTED]\u00A0rest"},
        {"header without a token stays", "Authorization: Bearer ", {}, "Authorization: Bearer "},
        {"every header in the text",
         "Authorization: Bearer a\nauthorization: BEARER b",
         {},
         "Authorization: Bearer [REDACTED]\nAuthorization: Bearer [REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitizeText(c.text, c.secrets), c.expected);
    }
}

TEST(DiagnosticsRedaction, ProxyEnvironmentTakesTheFirstNonEmptySettingOfEachName) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"first spelling wins",
         {{"HTTPS_PROXY", "http://proxy:3128"}, {"https_proxy", "http://other:1"}},
         {"HTTPS_PROXY=http://proxy:3128"}},
        {"an empty value is not taken",
         {{"http_proxy", ""}, {"HTTP_PROXY", "http://p:8"}},
         {"HTTP_PROXY=http://p:8"}},
        {"other variables never listed",
         {{"PATH", "/bin"}, {"ftp_proxy", "http://p:1"}, {"HTTP_PROXY_X", "http://p:1"}},
         {}},
        {"walk order, value redacted",
         {{"no_proxy", "localhost,127.0.0.1"}, {"All_Proxy", "socks5://u:p@h:1080"}},
         {"no_proxy=<set>", "All_Proxy=socks5://h:1080"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectProxyEnvironment(c.environment), c.expected);
    }
}

TEST(DiagnosticsRedaction, ProxyValueKeepsOnlySchemeHostAndPort) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"http://user:pass@Proxy.Example.COM:8080/path?q=1#f", "http://proxy.example.com:8080"},
        {"HTTPS://proxy", "https://proxy"},
        {"http://[::1]:3128", "http://::1:3128"},
        {"http://[FE80::1]", "http://fe80::1"},
        {"http://us@er:p@ss@host:1", "http://host:1"},
        {"http://user:p@ss@host/x@y", "http://host"},
        {"proxy:8080", "<set>"},
        {"127.0.0.1:8080", "<set>"},
        {"http://", "<set>"},
        {"http://user:pa ss@host:1", "<set>"},
        {"http://host:99999", "<set>"},
        {"", "<set>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(redactProxyValue(c.value), c.expected);
    }
}

// The passes of sanitizeText work in place; a replacement longer or shorter than what it replaces must move
// the rest of the text correctly.
TEST(DiagnosticsRedaction, ReplaceAllInPlaceGrowsAndShrinks) {
    struct Case {
        const char* text;
        const char* needle;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"a.b a.b", "a.b", "LONGER", "LONGER LONGER"},
        {"xxLONGxxLONG", "LONG", "-", "xx-xx-"},
        {"LONGLONG", "LONG", "ab", "abab"},
        {"aaaaa", "aa", "<>", "<><>a"},
        {"aaaaa", "aa", "<<>>", "<<>><<>>a"},
        {"edge", "edge", "", ""},
        {"none here", "zz", "!!!", "none here"},
        {"风险风险", "风险", "r", "rr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        DiagnosticsRedaction::detail::replaceAll(text, c.needle, c.replacement);
        EXPECT_EQ(text, c.expected);
    }
    EXPECT_EQ(sanitizeText("Authorization: Bearer 0123456789abcdefghij end, Authorization:Bearer x", {}),
              "Authorization: Bearer [REDACTED] end, Authorization: Bearer [REDACTED]");
}

// The header scan looks only where a byte scan says a match can be; it must find exactly what the pattern
// finds over the whole text.
TEST(DiagnosticsRedaction, HeaderScanFindsWhatThePatternFindsOverTheWholeText) {
    const Regex pattern(R"(Authorization:\s*Bearer\s+\S+)", Regex::caseInsensitive);
    const std::vector<std::string> pieces = {"Authorization:",
                                             "aUtHoRiZaTiOn:",
                                             "Authorization",
                                             ":",
                                             "Bearer",
                                             "BEARER",
                                             "bearer",
                                             "Bearerx",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\u3000",
                                             "\u00A0",
                                             "\u0085",
                                             "\u000B",
                                             "\u200B",
                                             "\u180E",
                                             "tok",
                                             "x",
                                             "风",
                                             "\xE4",
                                             "\xE2\x80",
                                             "sk-1"};
    std::mt19937 random(29);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (std::size_t i = 0, n = random() % 24; i < n; ++i) {
            text += pieces[random() % pieces.size()];
        }
        SCOPED_TRACE(text);
        std::vector<std::pair<std::size_t, std::size_t>> expected;
        for (const auto& match : pattern.allMatches(text)) {
            expected.emplace_back(match.whole().begin, match.whole().end);
        }
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (const auto& finding : DiagnosticsRedaction::detail::authorizationHeaders(text)) {
            found.emplace_back(finding.begin, finding.end);
            EXPECT_EQ(finding.mark, "Authorization: Bearer [REDACTED]");
        }
        ASSERT_EQ(found, expected);
        EXPECT_EQ(DiagnosticsRedaction::detail::redactAuthorizationHeaders(text),
                  pattern.replaceAllLiteral(text, "Authorization: Bearer [REDACTED]"));
    }
}

// The scan's idea of whitespace must be the matcher's "\s", code point for code point.
TEST(DiagnosticsRedaction, HeaderScanWhitespaceIsTheMatchersWhitespace) {
    std::string every;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            every += Unicode::fromCodePoint(c);
        }
    }
    std::set<char32_t> matched;
    for (const auto& match : Regex(R"(\s)").allMatches(every)) {
        std::size_t offset = match.whole().begin;
        matched.insert(Unicode::decodeNext(every, offset));
    }
    std::set<char32_t> whitespace;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if ((c < 0xD800 || c > 0xDFFF) && Unicode::isWhitespaceOrNewline(c)) {
            whitespace.insert(c);
        }
    }
    EXPECT_EQ(matched, whitespace);
}

}  // namespace
}  // namespace kestrune
