#pragma once
#include <optional>
#include <vector>

#include "NewAPI/NewApiRecords.h"

// The choice of the API token the installation uses.
namespace kestrune::NewApiTokens {

// Among the usable tokens in list order: the first in the preferred group with the install name, else the
// first in that group, else the first with that name; failing all three, the first usable token when
// `allowAnyUsable`, else nothing. An unusable token is never chosen.
std::optional<TokenSummary> selectInstallToken(const std::vector<TokenSummary>& tokens, bool allowAnyUsable);
bool tokenUsable(const TokenSummary& token);  // status absent or 1
bool tokenGroupIsPreferred(const TokenSummary& token);
bool tokenNameIsInstallToken(const TokenSummary& token);

}  // namespace kestrune::NewApiTokens
