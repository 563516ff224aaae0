#pragma once
#include <array>
#include <string_view>

// Ordered alternatives under which the account service may put one value; readers take the first key that
// yields a usable value.
namespace kestrune::NewApiWireKeys {

inline constexpr std::array<std::string_view, 2> sessionPublicIdKeys = {"public_id", "publicId"};
inline constexpr std::array<std::string_view, 3> sessionUsernameKeys = {"username", "user_name", "name"};
inline constexpr std::array<std::string_view, 3> sessionDisplayNameKeys = {"display_name", "displayName",
                                                                           "display"};
// Objects nested in a sign-up or log-in answer that may carry the session fields.
inline constexpr std::array<std::string_view, 3> sessionNestedObjectKeys = {"user", "session", "data"};
inline constexpr std::array<std::string_view, 7> tokenGroupKeys = {
    "group", "group_name", "groupName", "token_group", "tokenGroup", "model_group", "modelGroup"};
inline constexpr std::array<std::string_view, 3> tokenListContainerKeys = {"items", "tokens", "list"};
inline constexpr std::array<std::string_view, 3> tokenKeyResponseKeys = {"key", "token", "token_key"};
inline constexpr std::array<std::string_view, 3> redeemQuotaKeys = {"quota", "amount", "value"};

// Single keys of the answers.
inline constexpr std::string_view success = "success";  // the envelope of every answer
inline constexpr std::string_view message = "message";
inline constexpr std::string_view data = "data";
inline constexpr std::string_view error = "error";
inline constexpr std::string_view status = "status";  // status flags nested in the data; a token's status
inline constexpr std::string_view emailVerification = "email_verification";
inline constexpr std::string_view turnstileCheck = "turnstile_check";
inline constexpr std::string_view turnstileSiteKey = "turnstile_site_key";
inline constexpr std::string_view recaptchaCheck = "recaptcha_check";
inline constexpr std::string_view recaptchaSiteKey = "recaptcha_site_key";
inline constexpr std::string_view modelAvailabilityRegistrationRequired =
    "model_availability_registration_required";
inline constexpr std::string_view serverAddress = "server_address";
inline constexpr std::string_view require2fa = "require_2fa";
inline constexpr std::string_view tokenId = "id";
inline constexpr std::string_view tokenIdAlternative = "token_id";
inline constexpr std::string_view tokenRedactedKey = "redacted_key";
inline constexpr std::string_view tokenKey = "key";
inline constexpr std::string_view tokenName = "name";
inline constexpr std::string_view tokenNameAlternative = "token_name";
inline constexpr std::string_view receiptCode = "code";
inline constexpr std::string_view receiptSha256 = "sha256";

}  // namespace kestrune::NewApiWireKeys
