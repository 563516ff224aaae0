/*
 * Implements the client's account operations on the shared request pipeline. Each operation builds
 * a JSON body, chooses whether the session header, a bearer key or a human-check query goes out,
 * names the secrets to redact from errors, and reads the answer through the wire helpers. Sign-up
 * and log-in need a risk envelope and store the session they return, which redeem and the token
 * calls then require. getOrCreateInstallKey chains listTokens, createInstallToken and getTokenKey.
 * uploadFingerprint turns every failure into a result instead of throwing.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "InstallerRisk/InstallerRiskEnvelopeProviding.h"
#include "NewAPI/ModelsResponseParser.h"
#include "NewAPI/NewApiClient.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiEndpoints.h"
#include "NewAPI/NewApiError.h"
#include "NewAPI/NewApiRedaction.h"
#include "NewAPI/NewApiTokens.h"
#include "NewAPI/NewApiWire.h"
#include "NewAPI/NewApiWireKeys.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";
// The body member name used by every request that carries an envelope.
constexpr std::string_view kRiskEnvelopeKey = "risk_envelope";
// Only a failure outside the client's own errors (no message of its own) ends up with this detail.
constexpr std::string_view kUnknownFailure = "unknown error";

using Secrets = std::vector<std::optional<std::string>>;

// Trimmed, and with the vendor's key prefix in front unless it is already there.
std::string normalizedKey(std::string_view key) {
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(key);
    // Example: " abc\n" trims to "abc" and becomes "sk-abc", while "sk-abc" is returned as it is,
    // so a pasted key never gets a doubled prefix.
    if (trimmed.starts_with(NewApiConstants::apiKeyPrefix)) {
        return trimmed;
    }
    return std::string(NewApiConstants::apiKeyPrefix) + trimmed;
}

// A blank key normalizes to the bare prefix, which hides nothing; listed as a secret it would strip the
// prefix from every other key in a message and so keep the key pattern from finding them.
std::optional<std::string> keySecret(const std::optional<std::string>& normalized) {
    // An absent key, as when a debug report is sent without one, also yields no secret.
    if (!normalized || *normalized == NewApiConstants::apiKeyPrefix) {
        return std::nullopt;
    }
    return normalized;
}

bool hasKey(const JSONValue& object, std::string_view key) {
    // A value that is not an object has no member table, so every key counts as absent.
    const JSONValue::Object* members = object.objectValue();
    return members != nullptr && members->find(std::string(key)) != members->end();
}

// "id" decides as soon as the key is there, even when its value does not read as an integer.
std::optional<std::int64_t> tokenId(const JSONValue& object) {
    return NewApiWire::pyInt(
        object[hasKey(object, NewApiWireKeys::tokenId) ? NewApiWireKeys::tokenId
                                                       : NewApiWireKeys::tokenIdAlternative]);
}

// A falsy value gives no text, so an empty name falls through to the next choice in listTokenName.
std::optional<std::string> truthyText(const JSONValue* value) {
    if (!NewApiWire::truthy(value)) {
        return std::nullopt;
    }
    return NewApiWire::pyStr(*value);
}

std::string listTokenName(const JSONValue& item, std::int64_t id) {
    if (auto name = truthyText(item[NewApiWireKeys::tokenName])) {
        return *name;
    }
    if (auto name = truthyText(item[NewApiWireKeys::tokenNameAlternative])) {
        return *name;
    }
    // Example: a token with id 7 and neither name member gets the name "Token 7".
    return "Token " + std::to_string(id);
}

std::optional<std::string> tokenGroup(const JSONValue& object) {
    return NewApiWire::firstString({object}, NewApiWireKeys::tokenGroupKeys);
}

std::optional<std::string> nonBlankText(const JSONValue* value) {
    // Only string values count: a number or object under the key, and whitespace-only text, all
    // read as no value.
    if (value == nullptr || value->stringValue() == nullptr) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(*value->stringValue());
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// A receipt member: absent, null or a non-object answer give the empty text.
std::string receiptText(const std::optional<JSONValue>& data, std::string_view key) {
    const JSONValue* value = data ? (*data)[key] : nullptr;
    if (value == nullptr || value->isNull()) {
        return {};
    }
    // Non-string values are turned into text with pyStr before trimming, so a numeric member still
    // gives non-empty text.
    return Unicode::trimWhitespaceAndNewlines(NewApiWire::pyStr(*value));
}

// The session of a sign-up or log-in answer; the public id may sit at the top or in a nested object.
NewApiSession readSession(const std::optional<JSONValue>& data, const std::string& username,
                          const std::string& password) {
    const std::vector<JSONValue> mappings = NewApiWire::sessionMappings(data);
    std::optional<std::string> publicId =
        NewApiWire::firstString(mappings, NewApiWireKeys::sessionPublicIdKeys);
    // A missing public id is fatal because every session-requiring request sends it as the session
    // header. The message still goes through redaction with the password.
    if (!publicId) {
        throw NewApiError::client(
            NewApiRedaction::redactText(NewApiErrorMessages::missingPublicId, Secrets{password}));
    }
    std::optional<std::string> name = NewApiWire::firstString(mappings, NewApiWireKeys::sessionUsernameKeys);
    // The user name falls back to the one the caller sent. The display name stays optional.
    return NewApiSession{std::move(*publicId), name ? std::move(*name) : username,
                         NewApiWire::firstString(mappings, NewApiWireKeys::sessionDisplayNameKeys)};
}

}  // namespace

// Throws riskEnvelopeRequired both when no provider was given and when the provider builds
// nothing, so sign-up and log-in stop before any request.
RiskEnvelope NewApiClient::requireRiskEnvelope() const {
    std::optional<RiskEnvelope> envelope;
    if (riskEnvelopeProvider_) {
        envelope = riskEnvelopeProvider_->buildEnvelope();
    }
    if (!envelope) {
        throw NewApiError::riskEnvelopeRequired(std::string(NewApiErrorMessages::riskEnvelopeRequired));
    }
    return std::move(*envelope);
}

// Needs neither session nor bearer. A missing or non-object answer yields the default-constructed
// status rather than an error.
NewApiStatus NewApiClient::status() {
    const std::optional<JSONValue> data =
        request(kGet, NewApiEndpoints::status, std::nullopt, std::nullopt, false, {}, std::nullopt, false);
    NewApiStatus result;
    if (!data || !data->isObject()) {
        return result;
    }
    const JSONValue* source = &*data;
    // When a nested status object exists, the flags are read only from it; otherwise they are read
    // from the top level.
    if (const JSONValue* nested = (*data)[NewApiWireKeys::status]; nested != nullptr && nested->isObject()) {
        source = nested;
    }
    const JSONValue& flags = *source;
    result.emailVerification = NewApiWire::truthy(flags[NewApiWireKeys::emailVerification]);
    result.turnstileCheck = NewApiWire::truthy(flags[NewApiWireKeys::turnstileCheck]);
    result.turnstileSiteKey = NewApiWire::optionalString(flags[NewApiWireKeys::turnstileSiteKey]);
    result.recaptchaCheck = NewApiWire::truthy(flags[NewApiWireKeys::recaptchaCheck]);
    result.recaptchaSiteKey = NewApiWire::optionalString(flags[NewApiWireKeys::recaptchaSiteKey]);
    result.modelAvailabilityRegistrationRequired =
        NewApiWire::truthy(flags[NewApiWireKeys::modelAvailabilityRegistrationRequired]);
    result.serverAddress = NewApiWire::optionalString(flags[NewApiWireKeys::serverAddress]);
    return result;
}

void NewApiClient::sendVerificationEmail(const std::string& email) {
    sendVerificationEmail(email, std::nullopt);
}

void NewApiClient::sendVerificationEmail(const std::string& email,
                                         const std::optional<HumanQuery>& humanQuery) {
    // Only the address is trimmed here; registerAccount sends its fields exactly as given.
    JSONValue::Object body{{"email", JSONValue::string(Unicode::trimWhitespaceAndNewlines(email))}};
    // The code may be asked for without an envelope; the service decides what that means.
    if (riskEnvelopeProvider_) {
        if (const std::optional<RiskEnvelope> envelope = riskEnvelopeProvider_->buildEnvelope()) {
            body.emplace(kRiskEnvelopeKey, envelope->json());
        }
    }
    // No session is required and no secrets are listed, since the body holds only the address and
    // the envelope.
    request(kPost, NewApiEndpoints::installerVerification, JSONValue::object(std::move(body)),
            toPairs(humanQuery), false, {}, std::nullopt, false);
}

NewApiSession NewApiClient::registerAccount(const std::string& username, const std::string& password,
                                            const std::string& email, const std::string& verificationCode) {
    return registerAccount(username, password, email, verificationCode, std::nullopt);
}

NewApiSession NewApiClient::registerAccount(const std::string& username, const std::string& password,
                                            const std::string& email, const std::string& verificationCode,
                                            const std::optional<HumanQuery>& humanQuery) {
    // The envelope is built before the body, so a missing one throws before anything is sent.
    const RiskEnvelope envelope = requireRiskEnvelope();
    JSONValue body = JSONValue::object({
        {"username", JSONValue::string(username)},
        {"password", JSONValue::string(password)},
        {"email", JSONValue::string(email)},
        {"verification_code", JSONValue::string(verificationCode)},
        {std::string(kRiskEnvelopeKey), envelope.json()},
    });
    // The password is listed as a secret so that any error text echoing it is redacted.
    const std::optional<JSONValue> data =
        request(kPost, NewApiEndpoints::installerRegister, body, toPairs(humanQuery), false, {password},
                std::nullopt, false);
    NewApiSession session = readSession(data, username, password);
    // Stored so that later session-requiring calls can send its public id as the session header.
    storeSession(session);
    return session;
}

NewApiSession NewApiClient::login(const std::string& username, const std::string& password) {
    return login(username, password, std::nullopt);
}

NewApiSession NewApiClient::login(const std::string& username, const std::string& password,
                                  const std::optional<HumanQuery>& humanQuery) {
    const RiskEnvelope envelope = requireRiskEnvelope();
    JSONValue body = JSONValue::object({
        {"username", JSONValue::string(username)},
        {"password", JSONValue::string(password)},
        {std::string(kRiskEnvelopeKey), envelope.json()},
    });
    const std::optional<JSONValue> data =
        request(kPost, NewApiEndpoints::installerLogin, body, toPairs(humanQuery), false, {password},
                std::nullopt, false);
    // The two-factor flag is checked before the session is read, so the caller gets
    // twoFactorRequired instead of whatever readSession would make of that answer.
    if (data && data->isObject() && NewApiWire::truthy((*data)[NewApiWireKeys::require2fa])) {
        throw NewApiError::twoFactorRequired(
            NewApiRedaction::redactText(NewApiErrorMessages::twoFactorRequired, Secrets{password}));
    }
    NewApiSession session = readSession(data, username, password);
    storeSession(session);
    return session;
}

std::optional<std::int64_t> NewApiClient::redeem(const std::string& code) {
    // The code is both the body and a secret for redaction, and the stored session is required.
    const std::optional<JSONValue> data =
        request(kPost, NewApiEndpoints::topUp, JSONValue::object({{"key", JSONValue::string(code)}}),
                std::nullopt, true, {code}, std::nullopt, false);
    // The answer's data may itself be the amount. Otherwise the quota keys are tried in order, and
    // finding nothing gives nullopt rather than an error.
    if (const std::optional<std::int64_t> amount = NewApiWire::numericValue(data)) {
        return amount;
    }
    if (data && data->isObject()) {
        for (const std::string_view key : NewApiWireKeys::redeemQuotaKeys) {
            if (const std::optional<std::int64_t> amount = NewApiWire::numericValue((*data)[key])) {
                return amount;
            }
        }
    }
    return std::nullopt;
}

std::vector<TokenSummary> NewApiClient::listTokens() {
    const std::optional<JSONValue> data =
        request(kGet, NewApiEndpoints::tokens, std::nullopt, std::nullopt, true, {}, std::nullopt, false);
    std::vector<TokenSummary> tokens;
    // Items that are not objects or have no readable id are skipped without any report.
    for (const JSONValue& item : NewApiWire::tokenItems(data)) {
        if (!item.isObject()) {
            continue;
        }
        const std::optional<std::int64_t> id = tokenId(item);
        if (!id) {
            continue;
        }
        TokenSummary token;
        token.id = *id;
        token.name = listTokenName(item, *id);
        token.status = NewApiWire::pyInt(item[NewApiWireKeys::status]);
        token.group = tokenGroup(item);
        // The redacted-key member is preferred whenever the key is present. An empty or non-string
        // value leaves redactedKey unset, and the value is passed through redactApiKeys before it
        // is stored.
        const JSONValue* key =
            item[hasKey(item, NewApiWireKeys::tokenRedactedKey) ? NewApiWireKeys::tokenRedactedKey
                                                                : NewApiWireKeys::tokenKey];
        if (key != nullptr && key->stringValue() != nullptr && !key->stringValue()->empty()) {
            token.redactedKey = NewApiRedaction::redactApiKeys(*key->stringValue());
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::string NewApiClient::getTokenKey(std::int64_t tokenId) {
    // Sent as a POST with the session header. The answer may be the key as a bare string or an
    // object holding it under one of several names.
    const std::optional<JSONValue> data = request(kPost, NewApiEndpoints::tokenKey(tokenId), std::nullopt,
                                                  std::nullopt, true, {}, std::nullopt, false);
    std::optional<std::string> key;
    if (data && data->stringValue() != nullptr) {
        key = nonBlankText(&*data);
    } else if (data && data->isObject()) {
        for (const std::string_view name : NewApiWireKeys::tokenKeyResponseKeys) {
            // The first non-blank string among the names wins; blank or non-string members are
            // passed over.
            if ((key = nonBlankText((*data)[name]))) {
                break;
            }
        }
    }
    if (!key) {
        throw NewApiError::client(std::string(NewApiErrorMessages::unusableTokenKey));
    }
    // Example: " abc " from the service is returned as "sk-abc".
    return normalizedKey(*key);
}

std::optional<TokenSummary> NewApiClient::createInstallToken(const std::string& name) {
    JSONValue body = JSONValue::object({
        {"name", JSONValue::string(name)},
        {"expired_time", JSONValue::integer(-1)},
        {"unlimited_quota", JSONValue::boolean(true)},
        {"model_limits_enabled", JSONValue::boolean(false)},
    });
    const std::optional<JSONValue> data =
        request(kPost, NewApiEndpoints::tokens, body, std::nullopt, true, {}, std::nullopt, false);
    // An answer that is not an object or has no readable id yields nullopt, which
    // getOrCreateInstallKey answers with a second listing.
    if (!data || !data->isObject()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> id = tokenId(*data);
    if (!id) {
        return std::nullopt;
    }
    TokenSummary token;
    token.id = *id;
    // The name falls back to the requested name when the answer's name member is falsy.
    token.name = truthyText((*data)[NewApiWireKeys::tokenName]).value_or(name);
    token.status = NewApiWire::pyInt((*data)[NewApiWireKeys::status]);
    token.group = tokenGroup(*data);
    if (const JSONValue* key = (*data)[NewApiWireKeys::tokenKey];
        key != nullptr && key->stringValue() != nullptr) {
        token.redactedKey = NewApiRedaction::redactApiKeys(*key->stringValue());
    }
    return token;
}

std::string NewApiClient::getOrCreateInstallKey() {
    // Three attempts in order: an existing token chosen with the flag false, then a newly created
    // token if the creation answer shows it usable, then a fresh listing chosen with the flag
    // true.
    if (const auto chosen = NewApiTokens::selectInstallToken(listTokens(), false)) {
        return getTokenKey(chosen->id);
    }
    const std::optional<TokenSummary> created =
        createInstallToken(std::string(NewApiConstants::installTokenName));
    if (created && NewApiTokens::tokenUsable(*created)) {
        return getTokenKey(created->id);
    }
    // The creation answer may lack the token or show it unusable; the listing is the service's own word.
    if (const auto chosen = NewApiTokens::selectInstallToken(listTokens(), true)) {
        return getTokenKey(chosen->id);
    }
    // Reached only when even the listing after creation offers no token the selector accepts.
    throw NewApiError::client(std::string(NewApiErrorMessages::noUsableToken));
}

ApiKeyModelsValidation NewApiClient::validateApiKey(const std::string& apiKey) {
    // The normalized key goes out as the bearer. Both it and the raw pasted text are secrets,
    // though keySecret drops the normalized one when the key is blank.
    const std::string key = normalizedKey(apiKey);
    // Raw mode returns any answer below 500 as parsed data for the model parser, so a rejected key
    // does not throw; only 5xx answers and transport failures do.
    const std::optional<JSONValue> data = request(kGet, NewApiEndpoints::models, std::nullopt, std::nullopt,
                                                  false, {keySecret(key), apiKey}, key, true);
    const std::vector<std::string> ids = ModelsResponseParser::extractModelIds(data);
    std::optional<std::string> matched = ModelsResponseParser::firstGptModel(ids);
    // valid is true exactly when a model was matched, and the count covers every extracted id.
    return ApiKeyModelsValidation{matched.has_value(), static_cast<std::int64_t>(ids.size()),
                                  std::move(matched)};
}

FingerprintUploadResult NewApiClient::uploadFingerprint(const std::string& apiKey) noexcept {
    try {
        // Without a provider or without an envelope nothing is sent, and the result is skipped
        // rather than failed.
        if (!riskEnvelopeProvider_) {
            return FingerprintUploadResult::skipped();
        }
        const std::optional<RiskEnvelope> envelope = riskEnvelopeProvider_->buildEnvelope();
        if (!envelope) {
            return FingerprintUploadResult::skipped();
        }
        const std::string key = normalizedKey(apiKey);
        // Uses the pasted key as the bearer and does not require a stored session.
        request(kPost, NewApiEndpoints::installerFingerprint,
                JSONValue::object({{std::string(kRiskEnvelopeKey), envelope->json()}}), std::nullopt, false,
                {keySecret(key), apiKey}, key, false);
        return FingerprintUploadResult::uploaded();
    } catch (const NewApiError& error) {
        return FingerprintUploadResult::fromFailure(error.message());
    } catch (const std::exception& error) {
        return FingerprintUploadResult::fromFailure(error.what());
    } catch (...) {
        return FingerprintUploadResult::fromFailure(std::string(kUnknownFailure));
    }
}

DebugReportReceipt NewApiClient::uploadDebugReport(const InstallerDebugReport& report,
                                                   const std::optional<std::string>& apiKey) {
    std::optional<std::string> bearer;
    // An absent or empty key sends the report with no Authorization header. bearer stays empty,
    // and keySecret yields no secret for it.
    if (apiKey && !apiKey->empty()) {
        bearer = normalizedKey(*apiKey);
    }
    const std::optional<JSONValue> data =
        request(kPost, NewApiEndpoints::installerDebugReport, report.json(), std::nullopt, false,
                {keySecret(bearer), apiKey}, bearer, false);
    DebugReportReceipt receipt{receiptText(data, NewApiWireKeys::receiptCode),
                               receiptText(data, NewApiWireKeys::receiptSha256)};
    // A receipt missing either the code or the hash is an error even after a successful answer.
    if (receipt.code.empty() || receipt.sha256.empty()) {
        throw NewApiError::client(std::string(NewApiErrorMessages::incompleteDebugReportReceipt));
    }
    return receipt;
}

}  // namespace kestrune
