/*
 * Imitates the relay service on a LoopbackServer. Each route goes through dispatch, which takes
 * the one mutex and returns a test's override for that method and path, or else the built-in
 * handler's answer, then applies any set delay. Accounts, sessions, tokens, redeem codes,
 * verification codes and API keys are shared by setters and handlers under that mutex. Login and
 * registration set a session cookie; top-up and token routes need it plus a matching New-API-User
 * header. A fresh crypto_box key pair opens sealed risk envelopes.
 */
#include "Support/FakeRelay.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "Support/PythonJSON.h"

namespace kestrune::testing {

namespace {

constexpr std::string_view kSessionCookie = "session";
// Stored token keys lack this prefix; knownApiKey accepts a token only when the bearer value is
// the prefix followed by the stored key.
constexpr std::string_view kKeyPrefix = "sk-";

// Adds Content-Type after any extra headers the caller passes and serialises the body with the
// canonical dump.
LoopbackResponse jsonResponse(int status, const JSONValue& body, LoopbackHeaders extra = {}) {
    extra.emplace_back("Content-Type", "application/json");
    return LoopbackResponse(status, PythonJSON::dumpsCanonical(body), std::move(extra));
}

// The success envelope is {success: true, message: ""} plus "data" when given; with nullopt the
// "data" key is left out rather than set to null.
LoopbackResponse succeeded(std::optional<JSONValue> data = std::nullopt, LoopbackHeaders extra = {}) {
    JSONValue::Object body{{"success", JSONValue::boolean(true)}, {"message", JSONValue::string("")}};
    if (data) {
        body["data"] = std::move(*data);
    }
    return jsonResponse(200, JSONValue::object(std::move(body)), std::move(extra));
}

// The caller picks the status: several handlers pass 200, so a client has to read "success" to
// tell a failure.
LoopbackResponse failed(int status, std::string message) {
    return jsonResponse(status, JSONValue::object({{"success", JSONValue::boolean(false)},
                                                   {"message", JSONValue::string(std::move(message))}}));
}

// Returns nullopt both on a parse error and when the top level is not an object, such as an array,
// so every handler treats either one as a bad body.
std::optional<JSONValue::Object> bodyObject(const LoopbackRequest& request) {
    try {
        const JSONValue body = PythonJSON::parseBytes(request.body);
        if (const JSONValue::Object* object = body.objectValue()) {
            return *object;
        }
    } catch (const PythonJSONError&) {
    }
    return std::nullopt;
}

// A missing key and a non-string value both give "", so a numeric username reads as empty and
// fails the required-field checks.
std::string text(const JSONValue::Object& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->second.stringValue() == nullptr) {
        return {};
    }
    return *found->second.stringValue();
}

// Splits on ';', drops leading spaces and returns the value of the first pair whose name matches
// exactly. For example, "a=1; session=s7x" gives "s7x". Pairs without '=' are skipped.
std::optional<std::string> cookie(const LoopbackRequest& request, std::string_view name) {
    const auto header = request.header("Cookie");
    if (!header) {
        return std::nullopt;
    }
    std::string_view rest = *header;
    while (!rest.empty()) {
        const auto end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!pair.empty() && pair.front() == ' ') {
            pair.remove_prefix(1);
        }
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// The encoded length libsodium reports includes a terminating NUL, which the resize below drops.
std::string base64(std::string_view bytes) {
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    return encoded;
}

// A buffer as long as the text is enough, since base64 decodes to fewer bytes. No characters are
// ignored, so whitespace or any invalid character gives nullopt.
std::optional<std::string> unbase64(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The hex buffer holds 64 digits plus the NUL sodium_bin2hex writes; only the 64 digits are
// returned.
std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

// 48 characters, each drawn uniformly from the 62-letter alphabet by randombytes_uniform, which
// avoids the bias of a plain modulo.
std::string randomKey() {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string key(48, 'x');
    for (char& c : key) {
        c = alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    }
    return key;
}

// Keys under 8 characters become all stars. Longer keys keep their first and last 4 characters
// around ten stars, so a 48-character key shows as 18 characters.
std::string masked(const std::string& key) {
    if (key.size() < 8) {
        return std::string(key.size(), '*');
    }
    return key.substr(0, 4) + "**********" + key.substr(key.size() - 4);
}

// Lists only ever carry the masked key; the full key is available only through revealKey. A token
// without status is sent with "status": null.
JSONValue tokenJson(const FakeRelay::Token& token) {
    JSONValue::Object object{{"id", JSONValue::integer(token.id)},
                             {"name", JSONValue::string(token.name)},
                             {"key", JSONValue::string(masked(token.key))},
                             {"group", JSONValue::string(token.group)}};
    object["status"] = token.status ? JSONValue::integer(*token.status) : JSONValue::null();
    return JSONValue::object(std::move(object));
}

JSONValue sessionJson(const FakeRelay::Account& account) {
    return JSONValue::object({{"public_id", JSONValue::string(account.publicId)},
                              {"username", JSONValue::string(account.username)},
                              {"display_name", JSONValue::string(account.displayName)}});
}

// For example, "/api/token/12/key" gives 12. The size check rejects "/api/token//key", and the end
// check rejects "/api/token/1x/key", where parsing stops early.
std::optional<std::int64_t> tokenIdOfKeyPath(std::string_view path) {
    constexpr std::string_view prefix = "/api/token/";
    constexpr std::string_view suffix = "/key";
    if (!path.starts_with(prefix) || !path.ends_with(suffix) ||
        path.size() <= prefix.size() + suffix.size()) {
        return std::nullopt;
    }
    const std::string_view digits = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace

// sodium_init must succeed before any other libsodium call. The secret key is copied into the
// member and its stack copy is then zeroed.
FakeRelay::FakeRelay() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
    unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_box_SECRETKEYBYTES];
    crypto_box_keypair(publicKey, secretKey);
    publicKey_.assign(reinterpret_cast<const char*>(publicKey), sizeof publicKey);
    secretKey_.assign(reinterpret_cast<const char*>(secretKey), sizeof secretKey);
    sodium_memzero(secretKey, sizeof secretKey);
    publicKeyBase64_ = base64(publicKey_);

    // Fixed routes only; each token's key path gets its own route through routeTokenKey as tokens
    // are added or created.
    addRoute("GET", "/api/status");
    addRoute("POST", "/api/installer/verification");
    addRoute("POST", "/api/installer/register");
    addRoute("POST", "/api/installer/login");
    addRoute("POST", "/api/user/topup");
    addRoute("GET", "/api/token/");
    addRoute("POST", "/api/token/");
    addRoute("GET", "/v1/models");
    addRoute("POST", "/api/installer/fingerprint");
    addRoute("POST", "/api/installer/debug-report");
}

// Stops the server first, so no handler capturing this runs while the relay's members are
// destroyed.
FakeRelay::~FakeRelay() {
    server_.stop();
}

std::string FakeRelay::origin() const {
    return server_.url("");
}

// Keeps only requests whose path equals `path` exactly, in the order the server returns them.
std::vector<LoopbackRequest> FakeRelay::requests(std::string_view path) const {
    std::vector<LoopbackRequest> matching;
    for (auto& request : server_.requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

// Returns nullopt for bad base64, for input shorter than the seal overhead, and when decryption
// fails. Otherwise the plaintext length is the sealed length minus crypto_box_SEALBYTES.
std::optional<std::string> FakeRelay::openSealed(std::string_view sealedBase64) const {
    const auto sealed = unbase64(sealedBase64);
    if (!sealed || sealed->size() < crypto_box_SEALBYTES) {
        return std::nullopt;
    }
    std::string plaintext(sealed->size() - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plaintext.data()),
                             reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(),
                             reinterpret_cast<const unsigned char*>(publicKey_.data()),
                             reinterpret_cast<const unsigned char*>(secretKey_.data())) != 0) {
        return std::nullopt;
    }
    return plaintext;
}

// Accepts only a "risk_envelope" object with v equal to 1, alg "crypto_box_seal", pk_id equal to
// keyId_, and a "sealed" field that opens with this relay's key pair. Any other shape gives
// nullopt.
std::optional<std::string> FakeRelay::openRiskEnvelope(const LoopbackRequest& request) const {
    const auto body = bodyObject(request);
    if (!body) {
        return std::nullopt;
    }
    const auto envelope = body->find("risk_envelope");
    if (envelope == body->end() || !envelope->second.isObject()) {
        return std::nullopt;
    }
    const JSONValue::Object& fields = *envelope->second.objectValue();
    const JSONValue* version = envelope->second["v"];
    if (version == nullptr || version->pythonInt() != 1 || text(fields, "alg") != "crypto_box_seal" ||
        text(fields, "pk_id") != keyId_) {
        return std::nullopt;
    }
    return openSealed(text(fields, "sealed"));
}

// Builds the same envelope shape that openRiskEnvelope checks, so a test can seal a plaintext and
// have the relay open it again.
JSONValue FakeRelay::sealEnvelope(std::string_view plaintext) const {
    std::string sealed(plaintext.size() + crypto_box_SEALBYTES, '\0');
    crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                    reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                    reinterpret_cast<const unsigned char*>(publicKey_.data()));
    return JSONValue::object({{"v", JSONValue::integer(1)},
                              {"alg", JSONValue::string("crypto_box_seal")},
                              {"pk_id", JSONValue::string(keyId_)},
                              {"sealed", JSONValue::string(base64(sealed))}});
}

// An empty publicId gets "user-N". Tokens with id 0 get the next id, and nextTokenId_ is raised
// past any explicit id. For example, with next at 1 and tokens of ids 0 and 7, the first becomes 1
// and next ends at 8. An existing publicId is replaced.
std::string FakeRelay::addAccount(Account account) {
    std::lock_guard lock(mutex_);
    if (account.publicId.empty()) {
        account.publicId = "user-" + std::to_string(nextAccount_++);
    }
    for (auto& token : account.tokens) {
        if (token.id == 0) {
            token.id = nextTokenId_++;
        }
        nextTokenId_ = std::max(nextTokenId_, token.id + 1);
        routeTokenKey(token.id);
    }
    const std::string publicId = account.publicId;
    accounts_[publicId] = std::move(account);
    return publicId;
}

std::string FakeRelay::addAccount(std::string username, std::string password, std::string email) {
    Account account;
    // Set before username is moved, because afterwards the parameter may be empty.
    account.displayName = username;
    account.username = std::move(username);
    account.password = std::move(password);
    account.email = std::move(email);
    return addAccount(std::move(account));
}

// Throws invalid_argument for an unknown account. Ids are assigned and raised the same way as in
// addAccount, and the token's key route is added.
std::int64_t FakeRelay::addToken(const std::string& publicId, Token token) {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(publicId);
    if (found == accounts_.end()) {
        throw std::invalid_argument("no account " + publicId);
    }
    if (token.id == 0) {
        token.id = nextTokenId_++;
    }
    nextTokenId_ = std::max(nextTokenId_, token.id + 1);
    routeTokenKey(token.id);
    found->second.tokens.push_back(token);
    return token.id;
}

// Returns a copy, so the test sees a snapshot that later requests do not change.
std::optional<FakeRelay::Account> FakeRelay::account(const std::string& publicId) const {
    std::lock_guard lock(mutex_);
    const auto found = accounts_.find(publicId);
    if (found == accounts_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Setting an existing code again replaces its amount; a successful top-up removes the code.
void FakeRelay::addRedeemCode(std::string code, std::int64_t amount) {
    std::lock_guard lock(mutex_);
    redeemCodes_[std::move(code)] = amount;
}

void FakeRelay::addApiKey(std::string key) {
    std::lock_guard lock(mutex_);
    apiKeys_.push_back(std::move(key));
}

void FakeRelay::setModels(std::vector<std::string> models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

void FakeRelay::setStatusData(JSONValue data) {
    std::lock_guard lock(mutex_);
    statusData_ = std::move(data);
}

void FakeRelay::setRequireRiskEnvelope(bool required) {
    std::lock_guard lock(mutex_);
    requireRiskEnvelope_ = required;
}

// Gives the latest code sent to that address, or nullopt if none was sent.
std::optional<std::string> FakeRelay::verificationCode(const std::string& email) const {
    std::lock_guard lock(mutex_);
    const auto found = verificationCodes_.find(email);
    if (found == verificationCodes_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// The override replaces the handler for that exact method and path and stays until clearOverrides.
void FakeRelay::respond(std::string method, std::string path, LoopbackResponse response) {
    std::lock_guard lock(mutex_);
    overrides_[{std::move(method), std::move(path)}] = std::move(response);
}

// The delay applies to overrides and built-in answers alike.
void FakeRelay::delay(std::string method, std::string path, std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    delays_[{std::move(method), std::move(path)}] = wait;
}

void FakeRelay::clearOverrides() {
    std::lock_guard lock(mutex_);
    overrides_.clear();
    delays_.clear();
}

void FakeRelay::addRoute(const std::string& method, const std::string& path) {
    // Captures method and path by value, since the arguments are references that end with this
    // call.
    server_.route(method, path, [this, method, path](const LoopbackRequest& request) {
        return dispatch(method, path, request);
    });
}

void FakeRelay::routeTokenKey(std::int64_t id) {
    addRoute("POST", "/api/token/" + std::to_string(id) + "/key");
}

// Holds the mutex through the whole handler, so handlers and test setters never interleave. A
// delay set for the key replaces any delay the override carried.
LoopbackResponse FakeRelay::dispatch(const std::string& method, const std::string& path,
                                     const LoopbackRequest& request) {
    std::lock_guard lock(mutex_);
    const Key key{method, path};
    LoopbackResponse response;
    if (const auto found = overrides_.find(key); found != overrides_.end()) {
        response = found->second;
    } else {
        response = handle(method, path, request);
    }
    if (const auto found = delays_.find(key); found != delays_.end()) {
        response.delay = found->second;
    }
    return response;
}

LoopbackResponse FakeRelay::handle(const std::string& method, const std::string& path,
                                   const LoopbackRequest& request) {
    // These routes need no session and are answered before the session check; every later path
    // requires one.
    if (path == "/api/status") {
        return status();
    }
    if (path == "/api/installer/verification") {
        return verification(request);
    }
    if (path == "/api/installer/register") {
        return registerAccount(request);
    }
    if (path == "/api/installer/login") {
        return login(request);
    }
    if (path == "/v1/models") {
        return models(request);
    }
    if (path == "/api/installer/fingerprint") {
        return fingerprint(request);
    }
    if (path == "/api/installer/debug-report") {
        return debugReport(request);
    }

    Account* account = sessionAccount(request);
    if (account == nullptr) {
        return failed(401, "Unauthorized: no valid session for this request.");
    }
    if (path == "/api/user/topup") {
        return topUp(*account, request);
    }
    if (path == "/api/token/") {
        // GET lists tokens; any other method on this path creates one.
        return method == "GET" ? listTokens(*account) : createToken(*account, request);
    }
    if (const auto id = tokenIdOfKeyPath(path)) {
        return revealKey(*account, *id);
    }
    return failed(404, "no such endpoint");
}

LoopbackResponse FakeRelay::status() {
    // Data from setStatusData replaces the default object entirely. The default reports every
    // check off and the relay's own origin as server address.
    if (statusData_) {
        return succeeded(*statusData_);
    }
    return succeeded(JSONValue::object({
        {"email_verification", JSONValue::boolean(false)},
        {"turnstile_check", JSONValue::boolean(false)},
        {"turnstile_site_key", JSONValue::string("")},
        {"recaptcha_check", JSONValue::boolean(false)},
        {"recaptcha_site_key", JSONValue::string("")},
        {"model_availability_registration_required", JSONValue::boolean(false)},
        {"server_address", JSONValue::string(origin())},
    }));
}

LoopbackResponse FakeRelay::verification(const LoopbackRequest& request) {
    const auto body = bodyObject(request);
    if (!body) {
        return failed(400, "invalid request body");
    }
    const std::string email = text(*body, "email");
    if (email.find('@') == std::string::npos) {
        // Status 200 with success false, as the client would see a rejected form.
        return failed(200, "Invalid e-mail address.");
    }
    // Codes are 100000 plus a counter that session tokens and debug-report codes also use, so the
    // first code is "100000" only when no secret was issued before it. A new request replaces the
    // earlier code.
    verificationCodes_[email] = std::to_string(100000 + nextSecret_++);
    return succeeded();
}

LoopbackResponse FakeRelay::registerAccount(const LoopbackRequest& request) {
    const auto body = bodyObject(request);
    if (!body) {
        return failed(400, "invalid request body");
    }
    // The envelope is checked after the body parses but before any field, so a bad envelope fails
    // with 403 even when the fields would also fail.
    if (requireRiskEnvelope_ && !openRiskEnvelope(request)) {
        return failed(403, "Installer risk envelope missing or invalid.");
    }
    Account account;
    account.username = text(*body, "username");
    account.password = text(*body, "password");
    account.email = text(*body, "email");
    account.displayName = account.username;
    if (account.username.empty() || account.password.empty()) {
        return failed(200, "Username and password are required.");
    }
    for (const auto& [id, existing] : accounts_) {
        if (existing.username == account.username) {
            return failed(200, "Username is already taken.");
        }
    }
    // Verification is required only when setStatusData supplied email_verification true; with no
    // status data set, registration never checks a code.
    const bool verifyEmail = statusData_ && (*statusData_)["email_verification"] != nullptr &&
                             (*statusData_)["email_verification"]->boolValue() == true;
    if (verifyEmail) {
        const auto code = verificationCodes_.find(account.email);
        if (code == verificationCodes_.end() || code->second != text(*body, "verification_code")) {
            return failed(200, "Invalid verification code.");
        }
    }
    account.publicId = "user-" + std::to_string(nextAccount_++);
    const std::string publicId = account.publicId;
    accounts_[publicId] = std::move(account);
    // Registration signs the new account in at once, setting the session cookie.
    return signedIn(accounts_[publicId]);
}

LoopbackResponse FakeRelay::login(const LoopbackRequest& request) {
    const auto body = bodyObject(request);
    if (!body) {
        return failed(400, "invalid request body");
    }
    if (requireRiskEnvelope_ && !openRiskEnvelope(request)) {
        return failed(403, "Installer risk envelope missing or invalid.");
    }
    const std::string name = text(*body, "username");
    const std::string password = text(*body, "password");
    for (auto& [id, account] : accounts_) {
        // The name matches either username or email, and the password must match too.
        if ((account.username == name || account.email == name) && account.password == password) {
            if (account.requireTwoFactor) {
                // Answers success without a session cookie, so the client has to notice
                // require_2fa and cannot reach session routes.
                return succeeded(JSONValue::object({{"require_2fa", JSONValue::boolean(true)}}));
            }
            return signedIn(account);
        }
    }
    return failed(200, "Invalid username or password.");
}

LoopbackResponse FakeRelay::signedIn(Account& account) {
    // The session is "s", a counter and 48 random characters, mapped to the account's publicId.
    const std::string session = "s" + std::to_string(nextSecret_++) + randomKey();
    sessions_[session] = account.publicId;
    return succeeded(sessionJson(account),
                     {{"Set-Cookie", std::string(kSessionCookie) + "=" + session + "; Path=/; HttpOnly"}});
}

FakeRelay::Account* FakeRelay::sessionAccount(const LoopbackRequest& request) {
    const auto session = cookie(request, kSessionCookie);
    if (!session) {
        return nullptr;
    }
    const auto found = sessions_.find(*session);
    // New-API-User must equal the session's publicId. A missing header compares unequal, so the
    // request counts as unauthenticated.
    if (found == sessions_.end() || request.header("New-API-User") != found->second) {
        return nullptr;
    }
    const auto account = accounts_.find(found->second);
    return account == accounts_.end() ? nullptr : &account->second;
}

// A found code is erased before crediting, so a second use of the same code fails.
LoopbackResponse FakeRelay::topUp(Account& account, const LoopbackRequest& request) {
    const auto body = bodyObject(request);
    if (!body) {
        return failed(400, "invalid request body");
    }
    const std::string code = text(*body, "key");
    const auto found = redeemCodes_.find(code);
    if (found == redeemCodes_.end()) {
        // The service repeats what it was given, so a client must redact it.
        return failed(200, "Invalid redeem code: " + code);
    }
    const std::int64_t amount = found->second;
    redeemCodes_.erase(found);
    account.quota += amount;
    return succeeded(JSONValue::integer(amount));
}

LoopbackResponse FakeRelay::listTokens(const Account& account) {
    JSONValue::Array items;
    for (const auto& token : account.tokens) {
        items.push_back(tokenJson(token));
    }
    const auto total = static_cast<std::int64_t>(items.size());
    return succeeded(JSONValue::object({{"items", JSONValue::array(std::move(items))},
                                        {"page", JSONValue::integer(1)},
                                        {"total", JSONValue::integer(total)}}));
}

// The new token has no status, which knownApiKey treats as active. Its key route is added at once,
// so revealKey works right away.
LoopbackResponse FakeRelay::createToken(Account& account, const LoopbackRequest& request) {
    const auto body = bodyObject(request);
    if (!body) {
        return failed(400, "invalid request body");
    }
    Token token;
    token.id = nextTokenId_++;
    token.name = text(*body, "name");
    token.key = randomKey();
    routeTokenKey(token.id);
    account.tokens.push_back(token);
    return succeeded(tokenJson(token));
}

// Searches only this account's tokens, so another account's token id fails. The key is returned
// without the "sk-" prefix.
LoopbackResponse FakeRelay::revealKey(const Account& account, std::int64_t id) {
    for (const auto& token : account.tokens) {
        if (token.id == id) {
            return succeeded(JSONValue::object({{"key", JSONValue::string(token.key)}}));
        }
    }
    return failed(200, "Token not found.");
}

// Keys added with addApiKey must match the bearer value exactly. Token keys must match after the
// prefix and count only when their status is unset or 1.
bool FakeRelay::knownApiKey(const LoopbackRequest& request) const {
    const auto authorization = request.header("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!authorization || !authorization->starts_with(bearer)) {
        return false;
    }
    const std::string key = authorization->substr(bearer.size());
    for (const auto& known : apiKeys_) {
        if (known == key) {
            return true;
        }
    }
    for (const auto& [id, account] : accounts_) {
        for (const auto& token : account.tokens) {
            if (std::string(kKeyPrefix) + token.key == key && (!token.status || *token.status == 1)) {
                return true;
            }
        }
    }
    return false;
}

LoopbackResponse FakeRelay::models(const LoopbackRequest& request) {
    // An unknown key gets 401 with an error object, not the success envelope the other routes use.
    if (!knownApiKey(request)) {
        return jsonResponse(
            401, JSONValue::object({{"error", JSONValue::object({
                                                  {"message", JSONValue::string("Invalid API key.")},
                                                  {"type", JSONValue::string("invalid_request_error")},
                                              })}}));
    }
    JSONValue::Array data;
    for (const auto& model : models_) {
        data.push_back(JSONValue::object({{"id", JSONValue::string(model)},
                                          {"object", JSONValue::string("model")},
                                          {"owned_by", JSONValue::string("relay")}}));
    }
    return jsonResponse(200, JSONValue::object({{"object", JSONValue::string("list")},
                                                {"data", JSONValue::array(std::move(data))}}));
}

// Always requires a known key and then a valid envelope, whatever setRequireRiskEnvelope says; the
// two failures give 401 and 400.
LoopbackResponse FakeRelay::fingerprint(const LoopbackRequest& request) {
    if (!knownApiKey(request)) {
        return failed(401, "Invalid API key.");
    }
    if (!openRiskEnvelope(request)) {
        return failed(400, "Installer risk envelope missing or invalid.");
    }
    return succeeded();
}

LoopbackResponse FakeRelay::debugReport(const LoopbackRequest& request) {
    if (!bodyObject(request)) {
        return failed(400, "invalid request body");
    }
    // The code uses the shared secret counter, and the checksum covers the raw request body, so a
    // test can compare it with the bytes it sent.
    return succeeded(
        JSONValue::object({{"code", JSONValue::string("DR-" + std::to_string(100000 + nextSecret_++))},
                           {"sha256", JSONValue::string(sha256Hex(request.body))}}));
}

}  // namespace kestrune::testing
