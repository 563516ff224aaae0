/*
 * Checks a signed remote-configuration envelope step by step and turns its payload into resource
 * file texts, throwing InvalidRemoteConfigError with a fixed reason at the first rule broken.
 * verify checks the envelope fields and looks the key id up in the trusted table. It then decodes
 * payload and signature from unpadded base64url and has the RSA key and signature checked before
 * the payload is parsed at all. validatePayloadSchema enforces version, site id, the
 * config_version floor, required keys and expiry, using an ISO-8601 reader that works at
 * millisecond precision. resourcesFromRemotePayload maps each recognised section to a file name
 * and its text.
 */
#include "RemoteConfig/RemoteConfigVerifier.h"

#include <algorithm>
#include <initializer_list>

#include "Support/Base64URL.h"
#include "Support/BigEndianBytes.h"
#include "Support/DER.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune::RemoteConfigVerifier {

namespace {

namespace Keys = RemoteConfigPayloadKeys;

inline constexpr std::string_view kSignedFormat = "zandrel-remote-config-signed-v1";
inline constexpr std::string_view kSignedAlgorithm = "RS256";
inline constexpr std::int64_t kPayloadVersion = 1;

inline constexpr std::string_view kEnvelopeNotObject = "signed envelope root must be a JSON object";
inline constexpr std::string_view kUnsupportedFormat = "unsupported signed envelope format";
inline constexpr std::string_view kUnsupportedAlgorithm = "unsupported signed envelope algorithm";
inline constexpr std::string_view kKeyIdBlank = "signed envelope key_id must be a non-empty string";
inline constexpr std::string_view kPayloadOrSignatureNotString =
    "signed envelope payload and signature must be strings";
inline constexpr std::string_view kUnknownKey = "unknown remote config signing key";
inline constexpr std::string_view kMustBeWithoutPadding = " must be base64url without padding";
inline constexpr std::string_view kNotValidBase64URL = " is not valid base64url";
inline constexpr std::string_view kPublicKeyFieldPrefix = "public key ";
inline constexpr std::string_view kMustNotBeEmpty = " must not be empty";
inline constexpr std::string_view kKeyNotRSA = "remote config public key must be RSA";
inline constexpr std::string_view kKeyTooSmall = "remote config public key is too small or invalid";
inline constexpr std::string_view kSignatureFailed = "remote config signature verification failed";
inline constexpr std::string_view kPayloadNotJSON = "remote config payload is not valid JSON";
inline constexpr std::string_view kPayloadNotObject = "remote config payload root must be a JSON object";
inline constexpr std::string_view kUnsupportedPayloadVersion = "unsupported remote config payload version";
inline constexpr std::string_view kSiteIdMismatch = "remote config site_id does not match bundled site";
inline constexpr std::string_view kConfigVersionInvalid =
    "remote config config_version must be an integer >= 1";
inline constexpr std::string_view kConfigVersionOlder =
    "remote config config_version is older than verified cache";
inline constexpr std::string_view kMissingRequiredPrefix = "remote config payload missing required '";
inline constexpr std::string_view kExpiresAtNotString = "remote config expires_at must be a string";
inline constexpr std::string_view kExpiresAtNotISO8601 = "remote config expires_at is not valid ISO-8601";
inline constexpr std::string_view kExpired = "remote config has expired";
inline constexpr std::string_view kRootNotObject = "remote config root must be a JSON object";
inline constexpr std::string_view kUnsupportedVersion = "unsupported remote config version";
inline constexpr std::string_view kMustBeObject = " must be a JSON object";
inline constexpr std::string_view kTemplateInvalid = "template_toml must be a non-empty string";
inline constexpr std::string_view kDiagnosticsIncomplete =
    "diagnostics must include codex_api_base_urls or lines";
inline constexpr std::string_view kNoRecognizedSections = "remote config has no recognized sections";

// These are the file names resources are returned under; site.json appears only when the site
// section changes a packaged key.
inline constexpr std::string_view kSiteFile = "site.json";
inline constexpr std::string_view kTemplateFile = "template.toml";
inline constexpr std::string_view kDiagnosticsFile = "diagnostics.json";
inline constexpr std::string_view kInstallerFile = "installer.json";
inline constexpr std::string_view kCodexApiBaseUrls = "codex_api_base_urls";
inline constexpr std::string_view kLines = "lines";

// Every rejection goes through here, so callers catch one error type and read the reason.
[[noreturn]] void fail(std::string_view reason) {
    throw InvalidRemoteConfigError(std::string(reason));
}

// Builds messages from parts, e.g. {"payload", " is not valid base64url"} gives "payload is not
// valid base64url".
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) {
        out += part;
    }
    return out;
}

const JSONValue* member(const JSONValue::Object& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &found->second;
}

const std::string* stringMember(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = member(object, key);
    return value ? value->stringValue() : nullptr;
}

// Yields nothing when the key is absent or when pythonInt gives nothing for the value.
std::optional<std::int64_t> intMember(const JSONValue::Object& object, std::string_view key) {
    const JSONValue* value = member(object, key);
    return value ? value->pythonInt() : std::nullopt;
}

bool isBlank(std::string_view text) {
    return Unicode::trimWhitespaceAndNewlines(text).empty();
}

// Files store JSON sorted, indented by two and ending with one line feed.
std::string resourceText(const JSONValue& value) {
    return PythonJSON::dumpsSortedIndent2(value) + "\n";
}

}  // namespace

VerifiedRemoteConfig verify(const JSONValue& envelope, const JSONValue& fallbackSitePayload,
                            const std::string& siteId, std::optional<std::int64_t> minConfigVersion,
                            const RemoteConfigKeyTable& trustedKeys, const WallClock& clock,
                            const RSASignatureVerifying& rsaVerifier) {
    // Checks run in a fixed order and the first failure sets the reason, e.g. a wrong format is
    // reported even when alg is also wrong.
    const JSONValue::Object* fields = envelope.objectValue();
    if (!fields) {
        fail(kEnvelopeNotObject);
    }
    const std::string* format = stringMember(*fields, "format");
    if (!format || *format != kSignedFormat) {
        fail(kUnsupportedFormat);
    }
    const std::string* algorithm = stringMember(*fields, "alg");
    if (!algorithm || *algorithm != kSignedAlgorithm) {
        fail(kUnsupportedAlgorithm);
    }
    const std::string* keyId = stringMember(*fields, "key_id");
    // A key id made only of whitespace counts as blank.
    if (!keyId || isBlank(*keyId)) {
        fail(kKeyIdBlank);
    }
    const std::string* payloadText = stringMember(*fields, "payload");
    const std::string* signatureText = stringMember(*fields, "signature");
    if (!payloadText || !signatureText) {
        fail(kPayloadOrSignatureNotString);
    }
    // Unknown key ids are refused before any base64url decoding, so a malformed payload under an
    // unknown key reports the key.
    const auto trustedKey = trustedKeys.find(*keyId);
    if (trustedKey == trustedKeys.end()) {
        fail(kUnknownKey);
    }
    std::string payloadBytes = decodeBase64Url(*payloadText, "payload");
    const std::string signature = decodeBase64Url(*signatureText, "signature");
    // The signature covers the decoded payload bytes, and only bytes that pass are parsed as JSON.
    if (!verifyRS256Signature(payloadBytes, signature, trustedKey->second, rsaVerifier)) {
        fail(kSignatureFailed);
    }

    JSONValue payload;
    try {
        payload = PythonJSON::parseBytes(payloadBytes);
    } catch (const PythonJSONError&) {
        fail(kPayloadNotJSON);
    }
    // Schema checks run before resource extraction, so a payload that is older than the floor,
    // expired or for another site never reaches resource building.
    validatePayloadSchema(payload, siteId, minConfigVersion, clock);
    RemoteConfigResources resources = resourcesFromRemotePayload(payload, fallbackSitePayload);

    const JSONValue::Object* payloadFields = payload.objectValue();
    const std::optional<std::int64_t> configVersion =
        payloadFields ? intMember(*payloadFields, Keys::configVersion) : std::nullopt;
    if (!configVersion) {
        fail(kConfigVersionInvalid);
    }
    // The decoded payload bytes are moved into the result, together with the envelope, the parsed
    // payload, the resources and the key id.
    return VerifiedRemoteConfig{envelope, std::move(payload), std::move(payloadBytes), std::move(resources),
                                *keyId,   *configVersion};
}

void validatePayloadSchema(const JSONValue& payload, const std::string& siteId,
                           std::optional<std::int64_t> minConfigVersion, const WallClock& clock) {
    const JSONValue::Object* fields = payload.objectValue();
    if (!fields) {
        fail(kPayloadNotObject);
    }
    // Comparing the optional with 1 also refuses a missing or non-integer version.
    if (intMember(*fields, Keys::version) != kPayloadVersion) {
        fail(kUnsupportedPayloadVersion);
    }
    const std::string* payloadSiteId = stringMember(*fields, Keys::siteId);
    if (!payloadSiteId || *payloadSiteId != siteId) {
        fail(kSiteIdMismatch);
    }
    const std::optional<std::int64_t> configVersion = intMember(*fields, Keys::configVersion);
    if (!configVersion || *configVersion < 1) {
        fail(kConfigVersionInvalid);
    }
    // Equal versions pass: with a floor of 5, config_version 5 is accepted and 4 is refused.
    if (minConfigVersion && *configVersion < *minConfigVersion) {
        fail(kConfigVersionOlder);
    }
    // Required keys only need to be present; a null value still passes this check.
    for (const std::string_view key : Keys::requiredKeys) {
        if (!member(*fields, key)) {
            fail(concat({kMissingRequiredPrefix, key, "'"}));
        }
    }
    const JSONValue* expiresAt = member(*fields, Keys::expiresAt);
    // An absent or null expires_at means the payload never expires.
    if (!expiresAt || expiresAt->isNull()) {
        return;
    }
    const std::string* expiresText = expiresAt->stringValue();
    if (!expiresText || isBlank(*expiresText)) {
        fail(kExpiresAtNotString);
    }
    const Instant expiry = parseDateTimeUTC(*expiresText);
    // Compared at the parsed precision: a nanosecond clock before a whole millisecond stays before it.
    if (!(std::chrono::floor<std::chrono::milliseconds>(clock.now()) < expiry)) {
        fail(kExpired);
    }
}

namespace detail {

// The text is left alone when it has no dot or no digits after it. Otherwise at most three
// fraction digits are kept, padded with zeros, and the rest follows: "05.5+00:00" becomes
// "05.500+00:00" and "05.123456+01:00" becomes "05.123+01:00".
std::string normalizeFractionalSeconds(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) {
        return std::string(text);
    }
    std::size_t end = dot + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    if (end == dot + 1) {
        return std::string(text);
    }
    // Extra digits are truncated, not rounded: ".9999" gives ".999".
    std::string digits(text.substr(dot + 1, std::min<std::size_t>(3, end - dot - 1)));
    digits.resize(3, '0');
    return concat({text.substr(0, dot + 1), digits, text.substr(end)});
}

}  // namespace detail

namespace {

// Reads exactly `width` ASCII digits at `position`.
std::optional<int> digitsAt(std::string_view text, std::size_t position, std::size_t width) {
    // Also refuses a field that would run past the end, so short text fails here without being
    // read beyond its end.
    if (position + width > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = position; i < position + width; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        // At most four digits are read, so the value stays well inside int range.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool charAt(std::string_view text, std::size_t position, char expected) {
    return position < text.size() && text[position] == expected;
}

// "+HH:MM" or "-HH:MM" at the very end.
bool endsWithOffset(std::string_view text) {
    if (text.size() < 6) {
        return false;
    }
    // Only the shape is checked here; readDateTime checks the hour and minute ranges.
    const std::string_view tail = text.substr(text.size() - 6);
    return (tail[0] == '+' || tail[0] == '-') && digitsAt(tail, 1, 2) && tail[3] == ':' &&
           digitsAt(tail, 4, 2);
}

// "yyyy-MM-ddTHH:mm:ss", then ".SSS" exactly when `withFraction`, then "+HH:MM" exactly when `withOffset`;
// nothing else may follow. Fields out of their calendar or clock range are refused.
std::optional<Instant> readDateTime(std::string_view text, bool withFraction, bool withOffset) {
    using namespace std::chrono;
    const auto year = digitsAt(text, 0, 4);
    const auto month = digitsAt(text, 5, 2);
    const auto day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2);
    const auto minute = digitsAt(text, 14, 2);
    const auto second = digitsAt(text, 17, 2);
    // The fields sit at fixed positions: year at 0, month at 5, day at 8, hour at 11, minute at 14
    // and second at 17, with separators at 4, 7, 10, 13 and 16.
    if (!year || !month || !day || !hour || !minute || !second || !charAt(text, 4, '-') ||
        !charAt(text, 7, '-') || !charAt(text, 10, 'T') || !charAt(text, 13, ':') || !charAt(text, 16, ':')) {
        return std::nullopt;
    }
    // Position 19 is just past the seconds; the optional fraction and offset are read from there.
    std::size_t position = 19;
    int milliseconds = 0;
    if (withFraction) {
        const auto fraction = digitsAt(text, position + 1, 3);
        if (!charAt(text, position, '.') || !fraction) {
            return std::nullopt;
        }
        milliseconds = *fraction;
        position += 4;
    }
    int offsetMinutes = 0;
    if (withOffset) {
        // Reading the sign as '\0' past the end makes a missing offset fail the sign test.
        const char sign = position < text.size() ? text[position] : '\0';
        const auto offsetHour = digitsAt(text, position + 1, 2);
        const auto offsetMinute = digitsAt(text, position + 4, 2);
        // Offsets of up to 23:59 in either direction are accepted.
        if ((sign != '+' && sign != '-') || !offsetHour || !charAt(text, position + 3, ':') ||
            !offsetMinute || *offsetHour > 23 || *offsetMinute > 59) {
            return std::nullopt;
        }
        offsetMinutes = (*offsetHour * 60 + *offsetMinute) * (sign == '-' ? -1 : 1);
        position += 6;
    }
    // Any text left over after the expected parts rejects the whole string.
    if (position != text.size()) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                              std::chrono::day(static_cast<unsigned>(*day))};
    // date.ok() refuses impossible days such as day 30 of month 2, or month 13; second 60 is
    // refused too.
    if (*year < 1 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    // The offset is subtracted to reach UTC, so 03:04:05.678+02:00 is read as 01:04:05.678 UTC on
    // the same day.
    return Instant(sys_days(date)) + hours(*hour) + minutes(*minute) + seconds(*second) +
           std::chrono::milliseconds(milliseconds) - minutes(offsetMinutes);
}

}  // namespace

Instant parseDateTimeUTC(std::string_view text) {
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(text);
    // A trailing Z is rewritten as "+00:00" so it takes the offset path; text with neither a Z nor
    // an offset is read with offset zero.
    if (!trimmed.empty() && trimmed.back() == 'Z') {
        trimmed.pop_back();
        trimmed += "+00:00";
    }
    const std::string normalized = detail::normalizeFractionalSeconds(trimmed);
    // A dot anywhere means a fraction is expected, and a well-formed last six characters mean an
    // offset is expected; readDateTime then demands exactly those parts.
    const bool withFraction = normalized.find('.') != std::string::npos;
    const std::optional<Instant> instant = readDateTime(normalized, withFraction, endsWithOffset(normalized));
    if (!instant) {
        fail(kExpiresAtNotISO8601);
    }
    return *instant;
}

RemoteConfigResources resourcesFromRemotePayload(const JSONValue& payload,
                                                 const JSONValue& fallbackSitePayload) {
    const JSONValue::Object* fields = payload.objectValue();
    if (!fields) {
        fail(kRootNotObject);
    }
    if (intMember(*fields, Keys::version) != kPayloadVersion) {
        fail(kUnsupportedVersion);
    }
    RemoteConfigResources resources;
    // The legacy key is used only when the site key is absent; a site key that is present but null
    // skips both.
    const JSONValue* site = member(*fields, Keys::site);
    if (!site) {
        site = member(*fields, Keys::legacyBranding);
    }
    if (site && !site->isNull()) {
        // A site section that changes nothing, or a fallback that is not an object, adds no file.
        resources.merge(siteResource(*site, fallbackSitePayload));
    }
    // Template text is stored as given, not re-serialised as JSON.
    if (const JSONValue* templateToml = member(*fields, Keys::templateToml)) {
        resources.emplace(kTemplateFile, templateResource(*templateToml));
    }
    if (const JSONValue* diagnostics = member(*fields, Keys::diagnostics)) {
        resources.emplace(kDiagnosticsFile, resourceText(diagnosticsResource(*diagnostics)));
    }
    if (const JSONValue* installer = member(*fields, Keys::installer)) {
        resources.emplace(kInstallerFile, resourceText(objectResource(*installer, Keys::installer)));
    }
    // A payload whose only section is a site that changes nothing also ends here.
    if (resources.empty()) {
        fail(kNoRecognizedSections);
    }
    return resources;
}

RemoteConfigResources siteResource(const JSONValue& section, const JSONValue& fallbackSitePayload) {
    const JSONValue::Object* remote = section.objectValue();
    if (!remote) {
        fail(concat({Keys::site, kMustBeObject}));
    }
    // With no object fallback there is nothing to merge into, so no site file is produced.
    const JSONValue::Object* packaged = fallbackSitePayload.objectValue();
    if (!packaged) {
        return {};
    }
    // Only keys the packaged site already has may change; anything new in the remote section is dropped.
    JSONValue::Object merged = *packaged;
    bool changed = false;
    // For example, packaged {"name":"A","theme":"t"} and remote {"name":"B","extra":1} give
    // {"name":"B","theme":"t"}, and "extra" is dropped. Assigning an equal value still counts as a
    // change.
    for (const auto& [key, value] : *remote) {
        const auto target = merged.find(key);
        if (target != merged.end()) {
            target->second = value;
            changed = true;
        }
    }
    if (!changed) {
        return {};
    }
    return {{std::string(kSiteFile), resourceText(JSONValue::object(std::move(merged)))}};
}

std::string templateResource(const JSONValue& value) {
    const std::string* text = value.stringValue();
    // Whitespace-only text is refused just like a missing string.
    if (!text || isBlank(*text)) {
        fail(kTemplateInvalid);
    }
    return *text;
}

JSONValue diagnosticsResource(const JSONValue& value) {
    const JSONValue::Object* fields = value.objectValue();
    if (!fields) {
        fail(concat({Keys::diagnostics, kMustBeObject}));
    }
    const JSONValue* urls = member(*fields, kCodexApiBaseUrls);
    // Passes when the base-URL list has at least one non-blank string; otherwise a non-empty lines
    // array is required, whatever its elements hold.
    if (urls && isNonEmptyStringList(*urls)) {
        return value;
    }
    const JSONValue* lines = member(*fields, kLines);
    const JSONValue::Array* lineList = lines ? lines->arrayValue() : nullptr;
    if (!lineList || lineList->empty()) {
        fail(kDiagnosticsIncomplete);
    }
    return value;
}

JSONValue objectResource(const JSONValue& value, std::string_view field) {
    if (!value.objectValue()) {
        fail(concat({field, kMustBeObject}));
    }
    // Only the root type is checked; the value is returned unchanged.
    return value;
}

bool isNonEmptyStringList(const JSONValue& value) {
    const JSONValue::Array* elements = value.arrayValue();
    if (!elements) {
        return false;
    }
    // Other elements may be of any type; one non-blank string is enough.
    for (const JSONValue& element : *elements) {
        const std::string* text = element.stringValue();
        if (text && !isBlank(*text)) {
            return true;
        }
    }
    return false;
}

std::string decodeBase64Url(std::string_view text, std::string_view field) {
    try {
        return Base64URL::decodeNoPadding(text);
    } catch (const Base64URLError& error) {
        // Padding errors get their own message; every other decode error is reported as invalid
        // base64url.
        if (error.kind() == Base64URLError::Kind::mustBeWithoutPadding) {
            fail(concat({field, kMustBeWithoutPadding}));
        }
        fail(concat({field, kNotValidBase64URL}));
    }
}

std::string decodeBase64UrlUInt(std::string_view text, std::string_view member) {
    // Messages name the member, e.g. "public key n must not be empty".
    const std::string field = concat({kPublicKeyFieldPrefix, member});
    std::string bytes = decodeBase64Url(text, field);
    if (bytes.empty()) {
        fail(concat({field, kMustNotBeEmpty}));
    }
    return bytes;
}

bool verifyRS256Signature(std::string_view payloadBytes, std::string_view signature,
                          const RsaPublicJwk& publicKey, const RSASignatureVerifying& rsaVerifier) {
    // The kty tag alone decides whether the key counts as RSA.
    if (publicKey.kty != "RSA") {
        fail(kKeyNotRSA);
    }
    const std::string modulus = decodeBase64UrlUInt(publicKey.n, "n");
    const std::string exponent = decodeBase64UrlUInt(publicKey.e, "e");
    const std::size_t bits = BigEndianBytes::bitLength(modulus);
    // The byte length rounds bits up, so 2048 bits gives 256 bytes and 2049 bits gives 257; the
    // signature must be exactly that long.
    const std::size_t modulusBytes = (bits + 7) / 8;
    const std::optional<std::uint64_t> smallExponent = BigEndianBytes::uint64(exponent);
    if (bits + 7 < 2048 || (smallExponent && *smallExponent <= 2)) {
        fail(kKeyTooSmall);
    }
    // A signature of the wrong length or not below the modulus cannot be valid; that is a failed check,
    // not an unusable key.
    if (signature.size() != modulusBytes || BigEndianBytes::compare(signature, modulus) != -1) {
        return false;
    }
    // Modulus and exponent are wrapped as a DER SubjectPublicKeyInfo, and the cryptographic check
    // itself is left to rsaVerifier.
    return rsaVerifier.verifyRS256(DER::rsaPublicKeySPKI(modulus, exponent), signature, payloadBytes);
}

}  // namespace kestrune::RemoteConfigVerifier
