#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kestrune {

// The account service's sign-up requirements, read from its status answer.
struct NewApiStatus {
    bool emailVerification = false;
    bool turnstileCheck = false;
    std::optional<std::string> turnstileSiteKey;
    bool recaptchaCheck = false;
    std::optional<std::string> recaptchaSiteKey;
    bool modelAvailabilityRegistrationRequired = false;
    std::optional<std::string> serverAddress;

    bool operator==(const NewApiStatus&) const = default;
};

// The signed-in account.
struct NewApiSession {
    std::string publicId;
    std::string username;
    std::optional<std::string> displayName;

    bool operator==(const NewApiSession&) const = default;
};

// One API token of the account.
struct TokenSummary {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> status;  // the installation counts absent and 1 as usable
    std::optional<std::string> group;
    std::optional<std::string> redactedKey;  // as listed, with every API key in it redacted

    bool operator==(const TokenSummary&) const = default;
};

// A pasted API key checked against the model list.
struct ApiKeyModelsValidation {
    bool isValid = false;                     // a GPT model was found
    std::int64_t modelCount = 0;              // model ids extracted, duplicates counted
    std::optional<std::string> matchedModel;  // the first GPT model id

    bool operator==(const ApiKeyModelsValidation&) const = default;
};

enum class FingerprintUploadStatus { skipped, uploaded, failed };

struct FingerprintUploadResult {
    FingerprintUploadStatus status = FingerprintUploadStatus::skipped;
    std::optional<std::string> detail;

    static FingerprintUploadResult skipped() { return {FingerprintUploadStatus::skipped, std::nullopt}; }
    static FingerprintUploadResult uploaded() { return {FingerprintUploadStatus::uploaded, std::nullopt}; }
    static FingerprintUploadResult failed() { return {FingerprintUploadStatus::failed, std::nullopt}; }
    static FingerprintUploadResult fromFailure(std::string message) {
        return {FingerprintUploadStatus::failed, std::move(message)};
    }

    bool operator==(const FingerprintUploadResult&) const = default;
};

}  // namespace kestrune
