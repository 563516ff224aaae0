/*
 * Picks the API token the installation uses from a listed set. It ranks the usable tokens against
 * the preferred group and the install name. Group and name are compared after trimming and
 * lowercasing. The stricter tests run first, and each one scans the whole list, so list order only
 * breaks ties within a test.
 */
#include "NewAPI/NewApiTokens.h"

#include <string_view>

#include "NewAPI/NewApiConstants.h"
#include "Support/Unicode.h"

namespace kestrune::NewApiTokens {

namespace {

// Only the token's text is trimmed; the expected constant is only lowercased.
bool equalsTrimmedIgnoringCase(std::string_view text, std::string_view expected) {
    return Unicode::lowercased(Unicode::trimWhitespaceAndNewlines(text)) == Unicode::lowercased(expected);
}

}  // namespace

bool tokenUsable(const TokenSummary& token) {
    return !token.status || *token.status == 1;
}

bool tokenGroupIsPreferred(const TokenSummary& token) {
    return equalsTrimmedIgnoringCase(token.group.value_or(std::string()),
                                     NewApiConstants::preferredTokenGroup);
}

bool tokenNameIsInstallToken(const TokenSummary& token) {
    return equalsTrimmedIgnoringCase(token.name, NewApiConstants::installTokenName);
}

std::optional<TokenSummary> selectInstallToken(const std::vector<TokenSummary>& tokens, bool allowAnyUsable) {
    using Test = bool (*)(const TokenSummary&);
    // Example: given [A in the preferred group, B in that group with the install name], B wins,
    // because the first test scans every token before the second test runs.
    const Test tests[] = {
        [](const TokenSummary& t) { return tokenGroupIsPreferred(t) && tokenNameIsInstallToken(t); },
        tokenGroupIsPreferred,
        tokenNameIsInstallToken,
    };
    for (const Test test : tests) {
        for (const auto& token : tokens) {
            if (tokenUsable(token) && test(token)) {
                return token;
            }
        }
    }
    if (allowAnyUsable) {
        for (const auto& token : tokens) {
            if (tokenUsable(token)) {
                return token;
            }
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::NewApiTokens
