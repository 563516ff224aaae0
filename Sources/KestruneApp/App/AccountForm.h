#pragma once
#include <string>

#include "Domain/AccountInput.h"

namespace kestrune {

// The account screen's editable form, exactly as typed.
struct AccountForm {
    AccountInput::Mode mode = AccountInput::Mode::register_;
    std::string username;
    std::string email;
    std::string password;
    std::string verificationCode;
    std::string redeemCode;
    std::string apiKey;

    // Every text unchanged; the redeem code only when something is left after trimming blanks (TAB and
    // space separators), so a typed line break still counts as a code.
    AccountInput makeInput() const;

    bool operator==(const AccountForm&) const = default;
};

}  // namespace kestrune
