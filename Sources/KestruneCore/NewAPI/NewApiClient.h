#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Domain/InstallerDebugReport.h"
#include "NewAPI/NewApiClientProtocol.h"
#include "NewAPI/NewApiRecords.h"
#include "NewAPI/NewApiTransport.h"
#include "Support/JSONValue.h"

namespace kestrune {

class InstallerRiskEnvelopeProviding;
struct RiskEnvelope;

// The account-service client. Every operation goes through the one request pipeline, which builds the
// URL, headers and body, refuses early when the endpoint needs a signed-in account and none is stored,
// and turns every failure into NewApiError::client with a redacted message. Operations may run from
// several threads; the stored session is guarded, and no lock is held while a request is in flight.
class NewApiClient final : public NewApiClientProtocol {
public:
    // Extra query items, in order; items without a value are left out.
    using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // The extra query of the human-verification variants.
    using HumanQuery = std::map<std::string, std::optional<std::string>>;

    // The origin is trimmed and loses every trailing "/"; nothing else about it is checked. An origin that
    // ends up empty throws NewApiError::client "api_origin must not be empty".
    NewApiClient(std::string_view apiOrigin, std::shared_ptr<NewApiTransport> transport,
                 double timeoutSeconds,
                 std::shared_ptr<InstallerRiskEnvelopeProviding> riskEnvelopeProvider = nullptr);

    const std::string& apiOrigin() const { return apiOrigin_; }
    double timeoutSeconds() const { return timeoutSeconds_; }
    // The signed-in account: set only by a successful sign-up or log-in, never cleared.
    std::optional<NewApiSession> session() const;

    // The operations. Each sends its requests through the pipeline and throws what the pipeline throws.
    // The variants with a `humanQuery` add its entries with a value as query items.
    NewApiStatus status() override;
    void sendVerificationEmail(const std::string& email) override;
    void sendVerificationEmail(const std::string& email, const std::optional<HumanQuery>& humanQuery);
    NewApiSession registerAccount(const std::string& username, const std::string& password,
                                  const std::string& email, const std::string& verificationCode) override;
    NewApiSession registerAccount(const std::string& username, const std::string& password,
                                  const std::string& email, const std::string& verificationCode,
                                  const std::optional<HumanQuery>& humanQuery);
    NewApiSession login(const std::string& username, const std::string& password) override;
    NewApiSession login(const std::string& username, const std::string& password,
                        const std::optional<HumanQuery>& humanQuery);
    std::optional<std::int64_t> redeem(const std::string& code) override;
    std::vector<TokenSummary> listTokens() override;
    std::string getTokenKey(std::int64_t tokenId) override;
    std::optional<TokenSummary> createInstallToken(const std::string& name) override;
    std::string getOrCreateInstallKey() override;
    ApiKeyModelsValidation validateApiKey(const std::string& apiKey) override;
    FingerprintUploadResult uploadFingerprint(const std::string& apiKey) noexcept override;
    // Sends the report's JSON, with the key (trimmed and prefixed) as bearer when one is given and not
    // empty; gives the service's receipt.
    DebugReportReceipt uploadDebugReport(const InstallerDebugReport& report,
                                         const std::optional<std::string>& apiKey);

private:
    friend struct NewApiClientTestAccess;

    // The pipeline. Gives the answer's "data" (or, with `returnRawBody`, the whole parsed answer, failing
    // only from status 500 on). `secrets` are removed from every message it throws, and a message longer than
    // 2,000 characters keeps only those, followed by "…（已截断）"; the bearer is sent as passed. An answer
    // body over NewApiConstants::maxResponseBodyBytes fails with NewApiErrorMessages::responseTooLarge. A
    // CancellationError from the transport passes through unchanged.
    std::optional<JSONValue> request(std::string_view method, std::string_view path,
                                     const std::optional<JSONValue>& payload,
                                     const std::optional<QueryItems>& query, bool requireSession,
                                     const std::vector<std::optional<std::string>>& secrets,
                                     const std::optional<std::string>& authorizationBearer,
                                     bool returnRawBody);
    // The origin, "/" and the path without its leading "/" characters; then "?" and the encoded items that
    // have a value, when any.
    std::string buildUrl(std::string_view path, const std::optional<QueryItems>& query) const;
    static std::optional<QueryItems> toPairs(const std::optional<HumanQuery>& humanQuery);
    void storeSession(NewApiSession session);
    // The envelope sign-up and log-in cannot go without: NewApiError::riskEnvelopeRequired when none.
    RiskEnvelope requireRiskEnvelope() const;

    std::string apiOrigin_;
    double timeoutSeconds_;
    std::shared_ptr<NewApiTransport> transport_;
    mutable std::mutex sessionMutex_;
    std::optional<NewApiSession> storedSession_;
    std::shared_ptr<InstallerRiskEnvelopeProviding> riskEnvelopeProvider_;
};

}  // namespace kestrune
