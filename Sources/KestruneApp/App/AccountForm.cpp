/*
 * Copies the typed account form field by field into an AccountInput; the redeem code is left unset
 * when trimming blanks leaves nothing of it.
 */
#include "App/AccountForm.h"

#include "Support/Unicode.h"

namespace kestrune {

AccountInput AccountForm::makeInput() const {
    AccountInput input;
    input.mode = mode;
    input.username = username;
    input.email = email;
    input.password = password;
    input.verificationCode = verificationCode;
    if (!Unicode::trimWhitespace(redeemCode).empty()) {
        input.redeemCode = redeemCode;
    }
    input.apiKey = apiKey;
    return input;
}

}  // namespace kestrune
