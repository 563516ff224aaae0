#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSONValue.h"
#include "Support/LoopbackServer.h"

namespace kestrune::testing {

// The account service on a loopback server, with a small in-memory account model:
//   GET  /api/status                  the status flags (setStatusData)
//   POST /api/installer/verification  records a verification code for the e-mail address
//   POST /api/installer/register      new account; needs a risk envelope that opens, and the code when
//                                     e-mail verification is on; sets the session cookie
//   POST /api/installer/login         user name or e-mail and password, a risk envelope that opens; sets the
//                                     session cookie, or answers "require_2fa" for such an account
//   POST /api/user/topup              redeems a code into the account's quota
//   GET  /api/token/, POST /api/token/, POST /api/token/<id>/key
//   GET  /v1/models                   the model list for a known API key, 401 otherwise
//   POST /api/installer/fingerprint   a known API key and a risk envelope that opens
//   POST /api/installer/debug-report  any JSON object; answers a code and the SHA-256 of the body
// The session endpoints need both the cookie set at log-in and a matching "New-API-User" header. Answers
// use the service's envelope {"success", "message", "data"}. Every request is recorded; a test may replace
// the answer of one endpoint or delay it.
class FakeRelay {
public:
    struct Token {
        std::int64_t id = 0;
        std::string name;
        std::string key;  // without the key prefix, as the service stores it
        std::optional<std::int64_t> status = 1;
        std::string group = "default";
    };

    struct Account {
        std::string publicId;
        std::string username;
        std::string password;
        std::string email;
        std::string displayName;
        bool requireTwoFactor = false;
        std::int64_t quota = 0;
        std::vector<Token> tokens;
    };

    FakeRelay();
    ~FakeRelay();
    FakeRelay(const FakeRelay&) = delete;
    FakeRelay& operator=(const FakeRelay&) = delete;

    LoopbackServer& server() { return server_; }
    std::string origin() const;  // "http://127.0.0.1:<port>"
    std::vector<LoopbackRequest> requests() const { return server_.requests(); }
    std::vector<LoopbackRequest> requests(std::string_view path) const;  // by path, query left aside

    // The site key pair: sealed envelopes go to the public key; its id is "test-key".
    const std::string& publicKeyBase64() const { return publicKeyBase64_; }
    const std::string& keyId() const { return keyId_; }
    // Opens a sealed box given in standard Base64; nothing when it does not open.
    std::optional<std::string> openSealed(std::string_view sealedBase64) const;
    // The plaintext of the "risk_envelope" of a recorded request body, when it is present, names this key
    // and opens.
    std::optional<std::string> openRiskEnvelope(const LoopbackRequest& request) const;
    // A sealed envelope object for this relay, as a client would send it.
    JSONValue sealEnvelope(std::string_view plaintext) const;

    // The account model. addAccount gives the public id ("user-<n>").
    std::string addAccount(Account account);
    std::string addAccount(std::string username, std::string password, std::string email = {});
    std::int64_t addToken(const std::string& publicId, Token token);  // id 0: the next free id
    std::optional<Account> account(const std::string& publicId) const;
    void addRedeemCode(std::string code, std::int64_t amount);
    void addApiKey(std::string key);  // with its prefix; every token's key is accepted besides
    void setModels(std::vector<std::string> models);
    void setStatusData(JSONValue data);
    void setRequireRiskEnvelope(bool required);
    std::optional<std::string> verificationCode(const std::string& email) const;

    // Per-test answers: replaces the model's answer of one endpoint, or delays it. The session check and
    // the model are bypassed while an answer is replaced.
    void respond(std::string method, std::string path, LoopbackResponse response);
    void delay(std::string method, std::string path, std::chrono::milliseconds wait);
    void clearOverrides();

private:
    using Key = std::pair<std::string, std::string>;
    LoopbackResponse dispatch(const std::string& method, const std::string& path,
                              const LoopbackRequest& request);
    LoopbackResponse handle(const std::string& method, const std::string& path,
                            const LoopbackRequest& request);
    void addRoute(const std::string& method, const std::string& path);
    void routeTokenKey(std::int64_t id);

    LoopbackResponse status();
    LoopbackResponse verification(const LoopbackRequest& request);
    LoopbackResponse registerAccount(const LoopbackRequest& request);
    LoopbackResponse login(const LoopbackRequest& request);
    LoopbackResponse topUp(Account& account, const LoopbackRequest& request);
    LoopbackResponse listTokens(const Account& account);
    LoopbackResponse createToken(Account& account, const LoopbackRequest& request);
    LoopbackResponse revealKey(const Account& account, std::int64_t id);
    LoopbackResponse models(const LoopbackRequest& request);
    LoopbackResponse fingerprint(const LoopbackRequest& request);
    LoopbackResponse debugReport(const LoopbackRequest& request);
    Account* sessionAccount(const LoopbackRequest& request);
    bool knownApiKey(const LoopbackRequest& request) const;
    LoopbackResponse signedIn(Account& account);

    mutable std::mutex mutex_;
    std::string publicKey_;
    std::string secretKey_;
    std::string publicKeyBase64_;
    std::string keyId_ = "test-key";
    std::map<std::string, Account> accounts_;      // by public id
    std::map<std::string, std::string> sessions_;  // cookie value -> public id
    std::map<std::string, std::string> verificationCodes_;
    std::map<std::string, std::int64_t> redeemCodes_;
    std::vector<std::string> apiKeys_;
    std::vector<std::string> models_ = {"gpt-4o", "gpt-4o-mini", "o3"};
    std::optional<JSONValue> statusData_;
    bool requireRiskEnvelope_ = true;
    std::int64_t nextTokenId_ = 1;
    int nextAccount_ = 1;
    int nextSecret_ = 1;
    std::map<Key, LoopbackResponse> overrides_;
    std::map<Key, std::chrono::milliseconds> delays_;

    // Declared last: stopped first, so no handler runs against a half-destroyed relay.
    LoopbackServer server_;
};

}  // namespace kestrune::testing
