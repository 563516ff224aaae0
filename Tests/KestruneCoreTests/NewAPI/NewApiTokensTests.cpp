/*
 * Tests NewApiTokens. selectInstallToken picks one token from a list by usability, preferred group
 * and install-token name, and each of the three predicates it relies on is also checked alone. The
 * token helper builds a TokenSummary from id, name, status and group, leaving its last field
 * empty.
 */
#include "NewAPI/NewApiTokens.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace kestrune {
namespace {

TokenSummary token(std::int64_t id, std::optional<std::int64_t> status, std::optional<std::string> group,
                   std::string name) {
    return TokenSummary{id, std::move(name), status, std::move(group), std::nullopt};
}

TEST(NewApiTokens, ChoosesTheInstallToken) {
    // Status 1 or absent is usable, while 0 and 2 are not. Group and name are compared after
    // trimming whitespace and ignoring case, so " Default " and "DEFAULT\n" match the preferred
    // group and " KESTRUNE " matches the install name.
    const auto unusableInstall = token(1, 2, "default", "Kestrune");
    const auto defaultGroup = token(2, std::nullopt, " Default ", "other");
    const auto installName = token(3, 1, std::nullopt, "kestrune");
    const auto bothMatch = token(4, 1, "DEFAULT\n", " KESTRUNE ");
    const auto plain = token(5, 1, "vip", "mine");
    const auto unusablePlain = token(6, 0, "vip", "x");

    struct Case {
        const char* name;
        std::vector<TokenSummary> tokens;
        bool allowAnyUsable;
        std::optional<std::int64_t> expected;
    };
    // A usable token matching both group and name beats one matching only the group, which beats
    // one matching only the name. With no match, the first usable token in list order (id 5 before
    // id 7) is returned, but only when allowAnyUsable is set. Unusable tokens are never returned.
    const Case cases[] = {
        {"group beats name; unusable never chosen", {unusableInstall, defaultGroup, installName}, false, 2},
        {"name when no usable token is in the group", {unusableInstall, installName}, false, 3},
        {"group and name beat an earlier group match", {defaultGroup, installName, bothMatch}, false, 4},
        {"only unusable tokens", {unusableInstall, unusablePlain}, true, std::nullopt},
        {"no match, any usable not allowed", {unusablePlain, plain}, false, std::nullopt},
        {"no match, first usable allowed", {unusablePlain, plain, token(7, 1, "", "y")}, true, 5},
        {"empty list", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = NewApiTokens::selectInstallToken(c.tokens, c.allowAnyUsable);
        // Compares only the chosen id, or nullopt when nothing is chosen.
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected);
    }
}

TEST(NewApiTokens, TestsOneToken) {
    EXPECT_TRUE(NewApiTokens::tokenUsable(token(1, std::nullopt, std::nullopt, "")));
    EXPECT_TRUE(NewApiTokens::tokenUsable(token(1, 1, std::nullopt, "")));
    EXPECT_FALSE(NewApiTokens::tokenUsable(token(1, 0, std::nullopt, "")));
    EXPECT_FALSE(NewApiTokens::tokenGroupIsPreferred(token(1, 1, std::nullopt, "")));
    // Only the whole trimmed group counts, so a suffix such as "-2" fails, as does an absent
    // group.
    EXPECT_FALSE(NewApiTokens::tokenGroupIsPreferred(token(1, 1, "default-2", "")));
    EXPECT_TRUE(NewApiTokens::tokenNameIsInstallToken(token(1, 1, std::nullopt, "\tKestRune\n")));
    EXPECT_FALSE(NewApiTokens::tokenNameIsInstallToken(token(1, 1, std::nullopt, "Kestrune 2")));
}

}  // namespace
}  // namespace kestrune
