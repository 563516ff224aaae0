#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NewAPI/NewApiRedaction.h"

// Redaction for what the diagnostics kit shows or writes: display masks, masking of given secrets and
// bearer-token headers, and proxy settings reported without their credentials.
namespace kestrune::DiagnosticsRedaction {

// A display mask that keeps at most the first and last four characters: "-" for an absent or empty
// secret, "****" up to 4 characters, "ab...yz" up to 8, "abcd...wxyz" beyond. Never for a debug report.
std::string redactSecret(const std::optional<std::string>& secret);

// Each present, non-empty secret (in list order, as earlier ones left the text) becomes its display mask;
// then every "Authorization: Bearer <token>" header becomes "Authorization: Bearer [REDACTED]".
std::string sanitizeText(std::string_view text, const std::vector<std::optional<std::string>>& secrets);

// "NAME=<redacted value>" for the first non-empty setting of each proxy variable, name matched
// case-insensitively and printed as given, in the environment's order.
std::vector<std::string> detectProxyEnvironment(
    const std::vector<std::pair<std::string, std::string>>& environment);

// "scheme://host[:port]" in lower case, IPv6 literals without brackets; "<set>" for anything that is not a
// URL with a scheme and a host. User information, path, query and fragment never appear.
std::string redactProxyValue(std::string_view value);

namespace detail {
// Every occurrence of `needle`, left to right, becomes `replacement`, in place.
void replaceAll(std::string& text, std::string_view needle, std::string_view replacement);
// Every match of "Authorization:\s*Bearer\s+\S+" (case-insensitive, Unicode whitespace), left to right, with
// the mark "Authorization: Bearer [REDACTED]". Should the matcher give up on a text, everything from that
// header on is one finding. Never throws.
std::vector<NewApiRedaction::Finding> authorizationHeaders(std::string_view text);
// Each finding (sorted, not overlapping) becomes its mark, in place.
void replaceFindings(std::string& text, const std::vector<NewApiRedaction::Finding>& findings);
// Every such header replaced by its mark.
std::string redactAuthorizationHeaders(std::string_view text);
}  // namespace detail

}  // namespace kestrune::DiagnosticsRedaction
