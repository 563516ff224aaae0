/*
 * Tests NewApiRedaction's entry points. redactApiKeys and redactSecret replace the run of key
 * characters after each "sk-" with a mark. redactText also hides the given secrets, and
 * redactGroups folds a caller's findings in with secrets and keys. Table cases pin down edge
 * behaviour, a randomized test compares the key scanner with the equivalent regular expression,
 * and a long input checks that only secrets and keys are removed. Overlapping hidden spans come
 * out as one mark.
 */
#include "NewAPI/NewApiRedaction.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Support/Regex.h"

namespace kestrune {
namespace {

// Every case must give the same output from redactApiKeys and from redactSecret.
TEST(NewApiRedaction, ReplacesEveryKeyRun) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A key needs a lowercase "sk-" followed by at least one of A-Z, a-z, 0-9, '.', '_' or '-'.
    // The prefix is found even inside a word ("mask-abc"). The run stops at the first other byte,
    // which is kept. Because '-' and 's' are key characters, "sk-sk-abc" is one run.
    const Case cases[] = {
        {"whole run of key characters", "key sk-aZ09._-Qx rest", "key sk-[REDACTED] rest"},
        {"prefix then a blank", "sk- is not a key", "sk- is not a key"},
        {"capital prefix", "SK-abc Sk-abc sK-abc", "SK-abc Sk-abc sK-abc"},
        {"at the end of a word", "mask-abc", "mask-[REDACTED]"},
        {"run ends at any other character", "(sk-abc)/sk-def:sk-x\xE4",
         "(sk-[REDACTED])/sk-[REDACTED]:sk-[REDACTED]\xE4"},
        {"a prefix inside the run is part of it", "sk-sk-abc def", "sk-[REDACTED] def"},
        {"two keys and text between", "a sk-1 b sk-2", "a sk-[REDACTED] b sk-[REDACTED]"},
        {"prefix at the very end", "tail sk-", "tail sk-"},
        {"key runs to the end", "Bearer sk-abc", "Bearer sk-[REDACTED]"},
        {"already redacted", "sk-[REDACTED]", "sk-[REDACTED]"},
        {"empty", "", ""},
        {"non-ASCII around", "密钥sk-abc。", "密钥sk-[REDACTED]。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewApiRedaction::redactApiKeys(c.text), c.expected);
        EXPECT_EQ(NewApiRedaction::redactSecret(c.text), c.expected);
        // Stable: a second pass finds nothing more.
        EXPECT_EQ(NewApiRedaction::redactApiKeys(c.expected), c.expected);
    }
}

// The scanner must find exactly what the key pattern, as a regular expression, would.
TEST(NewApiRedaction, AgreesWithTheKeyPatternOnRandomText) {
    // Same character class as the scanner. The expected output is every match of this pattern
    // replaced by the mark.
    const Regex pattern("sk-[A-Za-z0-9._-]+");
    // Heavy on prefix and key characters (two '-' entries). It also has a blank, a bracket, a
    // newline and a non-ASCII byte, so runs start, stop and repeat often.
    constexpr std::string_view alphabet = "skSK--._aZ09 [\xE4\n";
    // A fixed seed draws the same 2000 texts on every run, so any failure reproduces.
    std::mt19937 random(20260101);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Lengths run from 0 to 39 characters, so the empty text is included.
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            text += alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE(text);
        EXPECT_EQ(NewApiRedaction::redactApiKeys(text), pattern.replaceAllLiteral(text, "sk-[REDACTED]"));
    }
}

TEST(NewApiRedaction, ReplacesSecretsAndKeysWithoutLeavingAPart) {
    using Secrets = std::vector<std::optional<std::string>>;
    struct Case {
        const char* name;
        std::string text;
        Secrets secrets;
        std::string expected;
    };
    // Occurrences of secrets, key runs and marks already in the text each form a span, and spans
    // that overlap join one group replaced by a single "[REDACTED]". A group whose extent is
    // exactly one key run shows as "sk-[REDACTED]" ("abc" inside "sk-abcdef"). One that reaches
    // outside the key becomes a plain mark ("y s" gives "ke[REDACTED]"). Occurrences that only
    // touch stay separate marks, as the adjacent twelve-character case shows. Absent and empty
    // secrets are ignored, secrets are neither trimmed nor case-folded, and their order does not
    // matter.
    const Case cases[] = {
        {"absent and empty secrets are skipped",
         "pw hunter2 and hunter2",
         {std::nullopt, "", "hunter2"},
         "pw [REDACTED] and [REDACTED]"},
        {"a secret that is exactly a key shows as a key",
         "key sk-abc123 ok",
         {"sk-abc123"},
         "key sk-[REDACTED] ok"},
        {"a key not given as a secret keeps the prefix",
         "key sk-abc123 pw",
         {"pw"},
         "key sk-[REDACTED] [REDACTED]"},
        {"a short secret inside a key hides the whole key",
         "key sk-abcdef end",
         {"abc"},
         "key sk-[REDACTED] end"},
        {"a one-letter secret never leaves a key's tail", "sk-abc", {"s"}, "sk-[REDACTED]"},
        {"a secret inside the key prefix", "key sk-abcd1234EFGH", {"-"}, "key sk-[REDACTED]"},
        {"a secret across the key prefix", "key sk-abcd1234EFGH", {"y s"}, "ke[REDACTED]"},
        {"a secret reaching out of a key", "sk-abc!x", {"c!"}, "[REDACTED]x"},
        {"marks already in the text stay whole",
         "was sk-[REDACTED] and [REDACTED].",
         {"A", "sk-", "ED]", "[REDACTED]"},
         "was sk-[REDACTED] and [REDACTED]."},
        {"a secret reaching out of a mark takes it along", "[REDACTED]xyz", {"D]x"}, "[REDACTED]yz"},
        {"the longer secret first", "passw0rd", {"passw0rd", "pass"}, "[REDACTED]"},
        {"the shorter secret first leaves nothing of the longer",
         "passw0rd",
         {"pass", "passw0rd"},
         "[REDACTED]"},
        {"partly overlapping secrets become one mark",
         "xabcdefghijklx",
         {"abcdefgh", "efghijkl"},
         "x[REDACTED]x"},
        {"secrets are not trimmed", "a b a", {" b "}, "a[REDACTED]a"},
        {"case-sensitive", "Secret secret", {"secret"}, "Secret [REDACTED]"},
        {"adjacent occurrences of a secret longer than the mark",
         "0123456789ab0123456789abX0123456789ab",
         {"0123456789ab"},
         "[REDACTED][REDACTED]X[REDACTED]"},
        {"overlapping occurrences leave nothing behind",
         "aaaaaaaaaaaaaaaaaaaaaaaaa",
         {"aaaaaaaaaaaa"},
         "[REDACTED]"},
        {"no secrets", "sk-a", {}, "sk-[REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewApiRedaction::redactText(c.text, c.secrets), c.expected);
    }
    // redactText also accepts a single optional secret. An empty optional leaves only key
    // redaction.
    EXPECT_EQ(NewApiRedaction::redactText("x pw sk-1", std::optional<std::string>("pw")),
              "x [REDACTED] sk-[REDACTED]");
    EXPECT_EQ(NewApiRedaction::redactText("x pw sk-1", std::optional<std::string>()), "x pw sk-[REDACTED]");
}

// A caller's own findings (the debug report's bearer headers) join the groups like keys do.
TEST(NewApiRedaction, FindingsShowTheirMarkOnlyWhenTheyAreTheWholeGroup) {
    const std::string text = "a Authorization: Bearer tok b";
    // A finding holds a start offset, an end offset (exclusive) and its own mark. Bytes 2 to 27
    // are "Authorization: Bearer tok".
    const std::vector<NewApiRedaction::Finding> header = {{2, 27, "<header>"}};
    struct Case {
        const char* name;
        std::vector<std::string_view> secrets;
        std::string expected;
    };
    // A secret inside the finding leaves the finding's own mark. A secret overlapping it from
    // either side widens the group, which then shows the plain mark: "k b" runs to the end of the
    // text, and "a A" starts at offset 0.
    const Case cases[] = {
        {"alone", {}, "a <header> b"},
        {"with a secret inside", {"Bearer", "to"}, "a <header> b"},
        {"with a secret reaching beyond", {"k b"}, "a [REDACTED]"},
        {"with a secret before it", {"a A"}, "[REDACTED] b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewApiRedaction::redactGroups(text, c.secrets, header), c.expected);
    }
}

// Twenty thousand lines, each with a key, a password and a multi-word phrase, check that every
// other byte survives in order on a large input. In "sk-0abc" the key run stops at the following
// blank.
TEST(NewApiRedaction, LongInputKeepsEverythingButTheSecrets) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i) + " token=sk-" + std::to_string(i) +
                "abc pw=hunter2 phrase=correct horse battery staple\n";
        expected += "line " + std::to_string(i) + " token=sk-[REDACTED] pw=[REDACTED] phrase=[REDACTED]\n";
    }
    // One run of key characters far longer than any buffer.
    text += "sk-" + std::string(1 << 20, 'a');
    expected += "sk-[REDACTED]";
    EXPECT_EQ(NewApiRedaction::redactText(text, {"hunter2", "correct horse battery staple"}), expected);
}

}  // namespace
}  // namespace kestrune
