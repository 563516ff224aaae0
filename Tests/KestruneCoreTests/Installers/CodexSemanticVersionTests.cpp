/*
 * Checks CodexSemanticVersion parsing and ordering. parseExact accepts one trimmed version with an
 * optional lower-case v, three numeric parts that fit 64 bits without leading zeros, optional
 * dot-separated pre-release identifiers and build metadata, and keeps the text without the v.
 * parseInstalled pulls the version out of version output, either bare or after a case-insensitive
 * codex or codex-cli name. operator< is checked pairwise over an ascending chain and must ignore
 * build metadata.
 */
#include "Installers/CodexSemanticVersion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// The fields a parsed version must carry; text is the normalised input, without surrounding blanks
// or the leading v.
struct Expected {
    std::uint64_t major, minor, patch;
    std::vector<std::string> prerelease;
    std::string text;
};

// Asserts presence first, so a case that should fail stops here before an empty optional is
// dereferenced.
void expectVersion(const std::optional<CodexSemanticVersion>& parsed,
                   const std::optional<Expected>& expected) {
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (!parsed) {
        return;
    }
    EXPECT_EQ(parsed->major, expected->major);
    EXPECT_EQ(parsed->minor, expected->minor);
    EXPECT_EQ(parsed->patch, expected->patch);
    EXPECT_EQ(parsed->prerelease, expected->prerelease);
    EXPECT_EQ(parsed->text, expected->text);
}

TEST(CodexSemanticVersion, ParseExact) {
    struct Case {
        const char* input;
        std::optional<Expected> expected;
    };
    // Rejections cover overflow past 18446744073709551615, leading zeros in core or numeric
    // pre-release parts, empty parts, characters other than ASCII letters, digits and hyphen, and
    // a second plus; leading zeros stay allowed in alphanumeric identifiers and in build metadata.
    const Case cases[] = {
        {" \tv1.2.3 \n", Expected{1, 2, 3, {}, "1.2.3"}},
        {"0.0.0", Expected{0, 0, 0, {}, "0.0.0"}},
        {"1.2.3-0a", Expected{1, 2, 3, {"0a"}, "1.2.3-0a"}},
        {"1.2.3-0", Expected{1, 2, 3, {"0"}, "1.2.3-0"}},
        {"1.2.3+01", Expected{1, 2, 3, {}, "1.2.3+01"}},
        {"1.2.3-alpha-1", Expected{1, 2, 3, {"alpha-1"}, "1.2.3-alpha-1"}},
        // Build metadata is split off first, so a "-" inside it is no pre-release.
        {"1.2.3+build-7", Expected{1, 2, 3, {}, "1.2.3+build-7"}},
        {"v1.2.3-rc.1+exp.sha-5114f85", Expected{1, 2, 3, {"rc", "1"}, "1.2.3-rc.1+exp.sha-5114f85"}},
        {"18446744073709551615.18446744073709551615.0",
         Expected{UINT64_MAX, UINT64_MAX, 0, {}, "18446744073709551615.18446744073709551615.0"}},
        {"18446744073709551616.0.0", std::nullopt},
        {"0.0.99999999999999999999", std::nullopt},
        {"V1.2.3", std::nullopt},
        {"vv1.2.3", std::nullopt},
        {"v", std::nullopt},
        {"", std::nullopt},
        {" \n", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt},
        {"1..3", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.02.3", std::nullopt},
        {"1.2.03", std::nullopt},
        {"1.2.3-", std::nullopt},
        {"1.2.3+", std::nullopt},
        {"1.2.3-01", std::nullopt},
        {"1.2.3-a.01", std::nullopt},
        {"1.2.3-a..b", std::nullopt},
        {"1.2.3+a_b", std::nullopt},
        {"1.2.3+a+b", std::nullopt},
        {"1.2.3-é", std::nullopt},
        {"+1.2.3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"1.2.3 4", std::nullopt},
        {"\xef\xbc\x91.2.3", std::nullopt},  // a full-width digit one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        expectVersion(CodexSemanticVersion::parseExact(c.input), c.expected);
    }
}

TEST(CodexSemanticVersion, ParseInstalled) {
    struct Case {
        const char* output;
        std::optional<std::string> text;
    };
    // Text after the version, such as a parenthesised note, rejects the whole output instead of
    // being skipped.
    const Case cases[] = {
        {"codex-cli 0.34.0", "0.34.0"},
        {"CODEX 0.34.0", "0.34.0"},
        {"Codex-CLI\t0.34.0\r\n", "0.34.0"},
        {"0.34.0\n", "0.34.0"},
        {"\n  codex-cli   v0.35.1-alpha.2\n", "0.35.1-alpha.2"},
        {"codex-cli 0.34.0 (build)", std::nullopt},
        {"node 0.34.0", std::nullopt},
        {"codex-cli", std::nullopt},
        {"codex-cli not-a-version", std::nullopt},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const auto parsed = CodexSemanticVersion::parseInstalled(c.output);
        ASSERT_EQ(parsed.has_value(), c.text.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->text, *c.text);
        }
    }
}

// Fails the calling test for an unparsable literal but still returns a default version, so the
// comparison loop keeps going.
CodexSemanticVersion version(const char* text) {
    auto parsed = CodexSemanticVersion::parseExact(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(CodexSemanticVersion{});
}

TEST(CodexSemanticVersion, PrecedenceFollowsTheChain) {
    const char* chain[] = {
        "0.9.99",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1.0",
        "1.0.0",
        "1.0.1-0",
        "1.0.1",
        "1.9.0",
        "1.10.0",  // numeric, not text, order of the core
        "2.0.0-99999999999999999999",
        "2.0.0-100000000000000000000",  // longer digit strings rank higher and never overflow
        "2.0.0-A",                      // numeric identifiers rank below alphanumeric ones
        "2.0.0-a",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    const std::size_t count = std::size(chain);
    // Every ordered pair is compared, each version with itself included, so both directions and
    // irreflexivity are checked: 20 entries give 400 comparisons.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            SCOPED_TRACE(std::string(chain[i]) + " vs " + chain[j]);
            EXPECT_EQ(version(chain[i]) < version(chain[j]), i < j);
        }
    }
}

TEST(CodexSemanticVersion, BuildMetadataTakesNoPartInPrecedence) {
    const char* same[][2] = {
        {"1.2.3+a", "1.2.3+b"}, {"1.2.3", "v1.2.3+build.9"}, {"1.2.3-rc.1+x", "1.2.3-rc.1"}};
    for (const auto& pair : same) {
        SCOPED_TRACE(std::string(pair[0]) + " vs " + pair[1]);
        // Neither side ranks below the other, which is what equal precedence means for an ordering
        // given only by operator<.
        EXPECT_FALSE(version(pair[0]) < version(pair[1]));
        EXPECT_FALSE(version(pair[1]) < version(pair[0]));
    }
}

}  // namespace
}  // namespace kestrune
