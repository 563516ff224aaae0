/*
 * Turns account input into text for logs and maps each mode to and from its fixed text form.
 */
#include "Domain/AccountInput.h"

#include "Support/Unicode.h"

namespace kestrune {

bool AccountInput::hasRedeemCode() const {
    return redeemCode.has_value() && !Unicode::trimWhitespace(*redeemCode).empty();
}

std::string AccountInput::redactedSummary() const {
    std::string summary = "AccountInput(mode: ";
    summary += rawValue(mode);
    summary += ", username: ";
    summary += username;
    summary += ", email: ";
    summary += email;
    summary += ", password: ***, verificationCode: ***, redeemCode: ";
    // A redeem code that is missing, or blank after trimming, prints nil. Any other redeem code
    // prints *** instead of its value.
    summary += hasRedeemCode() ? "***" : "nil";
    summary += ", apiKey: ";
    // The key is masked by emptiness alone, with no trimming, so a key of one space still prints
    // ***.
    summary += apiKey.empty() ? "nil" : "***";
    summary += ")";
    return summary;
}

std::string_view rawValue(AccountInput::Mode mode) {
    switch (mode) {
        case AccountInput::Mode::register_:
            return "register";
        case AccountInput::Mode::login:
            return "login";
        case AccountInput::Mode::apikey:
            return "apikey";
    }
    // Reached only for a value outside the three enumerators, and it yields an empty view.
    return {};
}

// This is an exact linear match over the three cases, so "Register" or " login" give nullopt.
std::optional<AccountInput::Mode> accountInputModeFromRawValue(std::string_view text) {
    for (const auto mode : accountInputModeAllCases) {
        if (rawValue(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune
