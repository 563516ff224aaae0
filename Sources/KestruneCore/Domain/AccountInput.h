#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// What the user entered on the account screen, exactly as entered: nothing here is trimmed or checked.
struct AccountInput {
    // `register` is a C++ keyword, hence the trailing underscore; the text form stays "register".
    enum class Mode { register_, login, apikey };

    Mode mode = Mode::register_;
    std::string username;  // user name (register), or user name or e-mail address (log in)
    std::string email;
    std::string password;
    std::string verificationCode;
    std::optional<std::string> redeemCode;
    std::string apiKey;

    // Present and not blank after trimming TAB and space separators; a bare line break counts as a code.
    bool hasRedeemCode() const;
    // One line for logs that never shows the password, the verification code, the redeem code or the key.
    std::string redactedSummary() const;

    bool operator==(const AccountInput&) const = default;
};

inline constexpr std::array<AccountInput::Mode, 3> accountInputModeAllCases = {
    AccountInput::Mode::register_, AccountInput::Mode::login, AccountInput::Mode::apikey};

std::string_view rawValue(AccountInput::Mode mode);
std::optional<AccountInput::Mode> accountInputModeFromRawValue(std::string_view text);

}  // namespace kestrune
