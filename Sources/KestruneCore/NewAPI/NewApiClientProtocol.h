#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NewAPI/NewApiRecords.h"

namespace kestrune {

// The account service as the installer engine sees it. Every operation blocks until the service has
// answered and throws NewApiError (its message already redacted) or CancellationError; only
// uploadFingerprint never throws. Implementations are thread-safe.
class NewApiClientProtocol {
public:
    virtual ~NewApiClientProtocol() = default;

    // The service's sign-up requirements; needs no session.
    virtual NewApiStatus status() = 0;
    // Asks for a verification code by e-mail, with an installer-risk envelope when one can be built.
    virtual void sendVerificationEmail(const std::string& email) = 0;
    // Sign-up and log-in refuse to send anything without an envelope (NewApiError::riskEnvelopeRequired);
    // on success the session is stored and returned.
    virtual NewApiSession registerAccount(const std::string& username, const std::string& password,
                                          const std::string& email, const std::string& verificationCode) = 0;
    // `username` is the user name or the e-mail address. Throws NewApiError::twoFactorRequired when the
    // account needs a second factor.
    virtual NewApiSession login(const std::string& username, const std::string& password) = 0;
    // The credited amount when the answer names one. Needs the session, as do the four below.
    virtual std::optional<std::int64_t> redeem(const std::string& code) = 0;
    virtual std::vector<TokenSummary> listTokens() = 0;
    // The token's key, trimmed and with the key prefix.
    virtual std::string getTokenKey(std::int64_t tokenId) = 0;
    virtual std::optional<TokenSummary> createInstallToken(const std::string& name) = 0;
    // The key of the installation's token: an existing usable one, else a newly created one.
    virtual std::string getOrCreateInstallKey() = 0;
    // Checks a pasted key against the model list; a rejected key is a result, not an error.
    virtual ApiKeyModelsValidation validateApiKey(const std::string& apiKey) = 0;
    // Sends the envelope on its own for a pasted key; every failure is reported in the result.
    virtual FingerprintUploadResult uploadFingerprint(const std::string& apiKey) noexcept = 0;
};

}  // namespace kestrune
