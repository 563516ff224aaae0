#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune {

// The fixed messages of the account-service client, byte for byte.
namespace NewApiErrorMessages {
inline constexpr std::string_view emptyOrigin = "api_origin must not be empty";
inline constexpr std::string_view sessionRequired =
    "NewAPI session is required before calling this endpoint.";
inline constexpr std::string_view requestFailed = "NewAPI request failed.";
inline constexpr std::string_view missingPublicId = "NewAPI response did not include public_id.";
inline constexpr std::string_view unusableTokenKey =
    "NewAPI token reveal response did not include a usable key.";
inline constexpr std::string_view noUsableToken = "No usable NewAPI token could be listed or created.";
inline constexpr std::string_view incompleteDebugReportReceipt = "调试信息上传响应缺少 code 或 sha256。";
inline constexpr std::string_view twoFactorRequired =
    "Two-factor authentication is required for this account.";
inline constexpr std::string_view responseTooLarge = "NewAPI response is larger than 8 MiB.";
// Follows an error message clipped to its first 2,000 characters.
inline constexpr std::string_view clippedMessageMarker = "…（已截断）";
inline constexpr std::string_view riskEnvelopeRequired =
    "无法生成安装风险信封（installer fingerprint），已阻止注册/登录请求。";
}  // namespace NewApiErrorMessages

// The one error of the account-service client. The message is the whole description; whatever in it may
// come from the user or the service has been redacted before it gets here.
class NewApiError : public std::exception {
public:
    enum class Kind {
        client,                     // every failure of a request or of an answer
        twoFactorRequired,          // the account needs a second factor at log-in
        humanVerificationRequired,  // reserved: nothing raises it
        riskEnvelopeRequired,       // no installer-risk envelope for sign-up or log-in
    };

    static NewApiError client(std::string message) { return NewApiError(Kind::client, std::move(message)); }
    static NewApiError twoFactorRequired(std::string message) {
        return NewApiError(Kind::twoFactorRequired, std::move(message));
    }
    static NewApiError humanVerificationRequired(std::string message) {
        return NewApiError(Kind::humanVerificationRequired, std::move(message));
    }
    static NewApiError riskEnvelopeRequired(std::string message) {
        return NewApiError(Kind::riskEnvelopeRequired, std::move(message));
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    bool operator==(const NewApiError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    NewApiError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace kestrune
