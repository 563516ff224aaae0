/*
 * Tests RemoteConfigVerifier with a fake RSA verifier that logs each call and returns a fixed
 * result, so envelope parsing, payload schema, date parsing and resource building are checked
 * without cryptography. Helpers build a valid envelope around kPayloadText and payload variants
 * with one member changed or removed. verifyEnvelope runs verify with a packaged site, site id
 * "demo", the single trusted test key and a clock fixed at kNow. reasonOf turns each outcome into
 * "accepted" or the rejection reason, so the table-driven cases compare plain strings. The fake's
 * call count shows whether the signature step was reached.
 */
#include "RemoteConfig/RemoteConfigVerifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Domain/WallClock.h"
#include "KestruneBuildSettings.h"
#include "RemoteConfig/TrustedRemoteConfigKeys.h"
#include "Support/Base64URL.h"
#include "Support/DER.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using namespace std::chrono;
using namespace std::string_literals;

// Marks a success in reasonOf results.
constexpr const char* kAccepted = "accepted";

// Stands in for RSASignatureVerifying. verifyRS256 is const in the interface, so the call log and
// its mutex are mutable. The lock serialises every read and write of the log.
class FakeRsaVerifier final : public RSASignatureVerifying {
public:
    struct Call {
        std::string spkiDER;
        std::string signature;
        std::string message;
    };

    // With no argument the fake accepts every signature. Passing false simulates a signature that
    // does not verify.
    explicit FakeRsaVerifier(bool result = true) : result_(result) {}

    bool verifyRS256(std::string_view spkiDER, std::string_view signature,
                     std::string_view message) const override {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(spkiDER), std::string(signature), std::string(message)});
        return result_;
    }

    // Returns a copy of the log taken under the lock.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    bool result_;
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
};

// Runs `operation` and gives the rejection reason, or "accepted".
std::string reasonOf(const std::function<void()>& operation) {
    try {
        operation();
        return kAccepted;
    } catch (const InvalidRemoteConfigError& error) {
        // Also checks that what() carries the same text as reason(), so either can be shown to
        // users.
        EXPECT_STREQ(error.what(), error.reason().c_str());
        return error.reason();
    }
}

JSONValue json(std::string_view text) {
    return PythonJSON::parse(text);
}

// The fixed instant every clock in these tests reports. The test payload expires exactly one
// millisecond after it.
const sys_time<milliseconds> kNow = sys_days{2026y / 3 / 1} + 12h;

// A 2048-bit modulus (top bit set) and a signature that is below it; the fake verifier never does the
// arithmetic, so only the sizes matter.
const std::string kModulus = "\xc1"s + std::string(255, '\x5a');
const std::string kSignature = "\x01"s + std::string(255, '\x77');
// Matches the only entry in trustedKeys(), so a changed key_id cannot be found.
const std::string kKeyId = "test-key";

// "AQAB" is the unpadded base64url of the bytes 01 00 01, the exponent whose SPKI the first test
// expects the fake to receive.
RemoteConfigKeyTable trustedKeys() {
    return {{kKeyId, RsaPublicJwk{"RSA", Base64URL::encodeNoPadding(kModulus), "AQAB"}}};
}

// A payload that passes every check. Its site override replaces display_name and adds brand_new, a
// key the packaged site lacks, so the merge drops it. Its expiry lies one millisecond after kNow.
const char* const kPayloadText = R"({
  "version": 1,
  "site_id": "demo",
  "config_version": 7,
  "site": {"display_name": "Remote", "brand_new": true},
  "template_toml": "model = \"m\"\n",
  "diagnostics": {"lines": ["line one"], "codex_api_base_urls": ["https://relay.example/v1"]},
  "installer": {"channel": "stable", "min": 2},
  "expires_at": "2026-03-01T12:00:00.001Z"
})";

// The bundled site that remote site values are merged into. Only display_name gets overridden,
// while api_origin is kept.
JSONValue packagedSite() {
    return json(R"({"display_name": "Packaged", "api_origin": "https://p.example"})");
}

// The extra "comment" member shows that unknown envelope fields are ignored.
JSONValue::Object envelopeFields(std::string_view payloadBytes, std::string_view signature = kSignature) {
    return {
        {"format", JSONValue::string("zandrel-remote-config-signed-v1")},
        {"alg", JSONValue::string("RS256")},
        {"key_id", JSONValue::string(kKeyId)},
        {"payload", JSONValue::string(Base64URL::encodeNoPadding(payloadBytes))},
        {"signature", JSONValue::string(Base64URL::encodeNoPadding(signature))},
        {"comment", JSONValue::string("ignored")},
    };
}

// The payload text with one top-level member replaced, or removed when `value` is std::nullopt.
std::string payloadWith(const std::string& key, const std::optional<std::string>& value) {
    // The value is parsed as JSON text, so callers quote strings (for example "\"Demo\""). The
    // result is re-serialised canonically, which differs from the kPayloadText bytes. That
    // difference only matters against a real verifier.
    JSONValue::Object fields = *json(kPayloadText).objectValue();
    if (value) {
        fields[key] = json(*value);
    } else {
        fields.erase(key);
    }
    return PythonJSON::dumpsCanonical(JSONValue::object(std::move(fields)));
}

// Like payloadWith, but removes several members at once. The tests use it to see which missing key
// is reported first.
std::string payloadWithout(std::initializer_list<const char*> keys) {
    JSONValue::Object fields = *json(kPayloadText).objectValue();
    for (const char* key : keys) {
        fields.erase(key);
    }
    return PythonJSON::dumpsCanonical(JSONValue::object(std::move(fields)));
}

// minimum defaults to none, which skips the config_version check against a cached version.
VerifiedRemoteConfig verifyEnvelope(const JSONValue& envelope, const RSASignatureVerifying& verifier,
                                    std::optional<std::int64_t> minimum = std::nullopt) {
    return RemoteConfigVerifier::verify(envelope, packagedSite(), "demo", minimum, trustedKeys(),
                                        FixedWallClock(kNow), verifier);
}

// Covers the happy path: the verified result keeps the original envelope, the exact payload bytes
// and the parsed payload.
TEST(RemoteConfigVerifier, AcceptsASignedEnvelopeAndBuildsTheResources) {
    const JSONValue envelope = JSONValue::object(envelopeFields(kPayloadText));
    const FakeRsaVerifier verifier;

    const VerifiedRemoteConfig verified = verifyEnvelope(envelope, verifier);

    EXPECT_EQ(verified.envelope, envelope);
    EXPECT_EQ(verified.payload, json(kPayloadText));
    EXPECT_EQ(verified.payloadBytes, kPayloadText);
    EXPECT_EQ(verified.keyId, kKeyId);
    EXPECT_EQ(verified.configVersion, 7);
    // The site.json text is the packaged site with display_name replaced and brand_new dropped.
    // JSON resources use sorted keys, two-space indents and a trailing newline. template.toml is
    // the template string unchanged.
    const RemoteConfigResources expected = {
        {"site.json", "{\n  \"api_origin\": \"https://p.example\",\n  \"display_name\": \"Remote\"\n}\n"},
        {"template.toml", "model = \"m\"\n"},
        {"diagnostics.json",
         "{\n  \"codex_api_base_urls\": [\n    \"https://relay.example/v1\"\n  ],\n  \"lines\": [\n"
         "    \"line one\"\n  ]\n}\n"},
        {"installer.json", "{\n  \"channel\": \"stable\",\n  \"min\": 2\n}\n"},
    };
    EXPECT_EQ(verified.resources, expected);

    // The check sees the exact signed bytes and the key as a SubjectPublicKeyInfo.
    const auto calls = verifier.calls();
    // Exactly one signature check is made. It sees the SPKI built from the JWK and the payload
    // bytes as decoded, not a re-serialised payload.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].spkiDER, DER::rsaPublicKeySPKI(kModulus, "\x01\x00\x01"s));
    EXPECT_EQ(calls[0].signature, kSignature);
    EXPECT_EQ(calls[0].message, kPayloadText);
}

// Each case names the first check expected to fail. Combined mutations such as "format before alg"
// pin the order of the checks. signatureChecked says whether the fake should have been called, and
// verifierResult false simulates a bad signature.
TEST(RemoteConfigVerifier, RejectsEnvelopesInCheckOrder) {
    using Fields = JSONValue::Object;
    const auto set = [](const char* key, JSONValue value) {
        return [key, value](Fields& f) { f[key] = value; };
    };
    const auto erase = [](const char* key) { return [key](Fields& f) { f.erase(key); }; };
    const auto withPayload = [](std::string bytes) {
        return [bytes](Fields& f) { f["payload"] = JSONValue::string(Base64URL::encodeNoPadding(bytes)); };
    };
    const auto withSignature = [](std::string bytes) {
        return [bytes](Fields& f) { f["signature"] = JSONValue::string(Base64URL::encodeNoPadding(bytes)); };
    };
    const auto both = [](std::function<void(Fields&)> a, std::function<void(Fields&)> b) {
        return [a, b](Fields& f) {
            a(f);
            b(f);
        };
    };
    // A single base64url character cannot be decoded, so it makes an invalid payload or signature.
    const JSONValue text = JSONValue::string("x");

    struct Case {
        const char* name;
        std::function<void(Fields&)> mutate;
        std::string reason;
        bool signatureChecked = false;
        bool verifierResult = true;
    };
    // Key ids that are empty after trimming blanks, including an em space, are rejected, yet
    // lookup uses the untrimmed id. A bad signature length or value (one byte short, equal to the
    // modulus, above it) fails before the fake is called. Only the checks after the signature
    // (JSON, root type, site id, installer, expiry) record a call. A null installer passes the
    // schema but is rejected when resources are built.
    const Case cases[] = {
        {"empty object", [](Fields& f) { f.clear(); }, "unsupported signed envelope format"},
        {"format with a trailing blank", set("format", JSONValue::string("zandrel-remote-config-signed-v1 ")),
         "unsupported signed envelope format"},
        {"format before alg", both(erase("format"), erase("alg")), "unsupported signed envelope format"},
        {"lower-case alg", set("alg", JSONValue::string("rs256")), "unsupported signed envelope algorithm"},
        {"alg not a string", set("alg", JSONValue::null()), "unsupported signed envelope algorithm"},
        {"blank key id", set("key_id", JSONValue::string("   ")),
         "signed envelope key_id must be a non-empty string"},
        {"key id of newlines", set("key_id", JSONValue::string("\n\u2003")),
         "signed envelope key_id must be a non-empty string"},
        {"key id a number", set("key_id", JSONValue::integer(1)),
         "signed envelope key_id must be a non-empty string"},
        {"missing payload", erase("payload"), "signed envelope payload and signature must be strings"},
        {"signature not a string", set("signature", JSONValue::integer(5)),
         "signed envelope payload and signature must be strings"},
        {"key id looked up untrimmed", set("key_id", JSONValue::string(" " + kKeyId)),
         "unknown remote config signing key"},
        {"unknown key before payload decoding",
         both(set("key_id", JSONValue::string("other")), set("payload", text)),
         "unknown remote config signing key"},
        {"empty payload", set("payload", JSONValue::string("")), "payload must be base64url without padding"},
        {"padded payload", set("payload", JSONValue::string("YQ==")),
         "payload must be base64url without padding"},
        {"payload of five characters", set("payload", JSONValue::string("YWJjZ")),
         "payload is not valid base64url"},
        {"payload before signature", both(set("payload", text), set("signature", text)),
         "payload is not valid base64url"},
        {"padded signature", set("signature", JSONValue::string("AQ==")),
         "signature must be base64url without padding"},
        {"signature with a blank", set("signature", JSONValue::string("AQ AB")),
         "signature is not valid base64url"},
        {"signature one byte short", withSignature(kSignature.substr(1)),
         "remote config signature verification failed"},
        {"signature equal to the modulus", withSignature(kModulus),
         "remote config signature verification failed"},
        {"signature above the modulus", withSignature("\xff"s + kSignature.substr(1)),
         "remote config signature verification failed"},
        {"signature rejected", [](Fields&) {}, "remote config signature verification failed", true, false},
        {"payload not UTF-8", withPayload("{\"version\":\xff}"), "remote config payload is not valid JSON",
         true},
        {"payload not JSON", withPayload("{\"version\":1,}"), "remote config payload is not valid JSON",
         true},
        {"payload an array", withPayload("[1]"), "remote config payload root must be a JSON object", true},
        {"other site", withPayload(payloadWith("site_id", "\"Demo\"")),
         "remote config site_id does not match bundled site", true},
        {"installer null passes the schema", withPayload(payloadWith("installer", "null")),
         "installer must be a JSON object", true},
        {"expired", withPayload(payloadWith("expires_at", "\"2026-03-01T12:00:00Z\"")),
         "remote config has expired", true},
    };
    // Every case starts from a fresh valid envelope and a fresh fake, so one case's calls never
    // count toward another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fields fields = envelopeFields(kPayloadText);
        c.mutate(fields);
        const FakeRsaVerifier verifier(c.verifierResult);
        EXPECT_EQ(reasonOf([&] { verifyEnvelope(JSONValue::object(fields), verifier); }), c.reason);
        EXPECT_EQ(verifier.calls().size(), c.signatureChecked ? 1u : 0u);
    }

    const FakeRsaVerifier verifier;
    // A root that is not an object is checked before the format field, with its own reason.
    EXPECT_EQ(reasonOf([&] { verifyEnvelope(json("[]"), verifier); }),
              "signed envelope root must be a JSON object");
}

// The minimum is inclusive: config_version 7 passes a minimum of 7 and fails a minimum of 8.
TEST(RemoteConfigVerifier, MinimumConfigVersionAllowsEqual) {
    const JSONValue envelope = JSONValue::object(envelopeFields(kPayloadText));
    const FakeRsaVerifier verifier;
    EXPECT_EQ(reasonOf([&] { verifyEnvelope(envelope, verifier, 7); }), kAccepted);
    EXPECT_EQ(reasonOf([&] { verifyEnvelope(envelope, verifier, 8); }),
              "remote config config_version is older than verified cache");
}

// outcome "true" or "false" means verifyRS256Signature returned that value. Any other outcome is
// the reason it threw.
TEST(RemoteConfigVerifier, RefusesUnusableKeys) {
    const std::string b64 = Base64URL::encodeNoPadding(kModulus);
    // 256 bytes with a top byte of 0x01 make a 2041-bit modulus. 255 bytes of 0xff make exactly
    // 2040 bits.
    const std::string bits2041 = Base64URL::encodeNoPadding("\x01"s + std::string(255, '\xff'));
    const std::string bits2040 = Base64URL::encodeNoPadding(std::string(255, '\xff'));
    // Nine bytes with a top byte of 0x01 give a 65-bit exponent, which shows the exponent is not
    // limited to 64 bits.
    const std::string longExponent = Base64URL::encodeNoPadding("\x01"s + std::string(8, '\0'));
    struct Case {
        const char* name;
        RsaPublicJwk key;
        std::string signature;
        std::string outcome;  // a reason, or "true"/"false"
    };
    // kty is compared case-sensitively and checked before n, and n is checked before e. Exponents
    // 0, 1 and 2 are refused, while 3 and larger are allowed. A 2040-bit modulus is too small but
    // 2041 bits passes, so the limit lies between them. A signature whose length differs from the
    // modulus gives false without calling the fake.
    const Case cases[] = {
        {"lower-case kty", {"rsa", b64, "AQAB"}, kSignature, "remote config public key must be RSA"},
        {"kty before n", {"EC", "", "AQAB"}, kSignature, "remote config public key must be RSA"},
        {"empty n", {"RSA", "", "AQAB"}, kSignature, "public key n must be base64url without padding"},
        {"bad n before e", {"RSA", "A", ""}, kSignature, "public key n is not valid base64url"},
        {"empty e", {"RSA", b64, ""}, kSignature, "public key e must be base64url without padding"},
        {"exponent 3", {"RSA", b64, "Aw"}, kSignature, "true"},
        {"exponent 2", {"RSA", b64, "Ag"}, kSignature, "remote config public key is too small or invalid"},
        {"exponent 1", {"RSA", b64, "AQ"}, kSignature, "remote config public key is too small or invalid"},
        {"exponent 0", {"RSA", b64, "AAA"}, kSignature, "remote config public key is too small or invalid"},
        {"exponent beyond 64 bits", {"RSA", b64, longExponent}, kSignature, "true"},
        {"2040-bit modulus",
         {"RSA", bits2040, "AQAB"},
         std::string(255, '\x01'),
         "remote config public key is too small or invalid"},
        {"2041-bit modulus", {"RSA", bits2041, "AQAB"}, std::string(256, '\x01'), "true"},
        {"empty signature", {"RSA", b64, "AQAB"}, "", "false"},
        {"signature one byte too long", {"RSA", b64, "AQAB"}, kSignature + '\0', "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeRsaVerifier verifier;
        std::string outcome = reasonOf([&] {
            const bool valid =
                RemoteConfigVerifier::verifyRS256Signature("message", c.signature, c.key, verifier);
            // Converts the boolean result into an exception so reasonOf reports it as a string.
            throw InvalidRemoteConfigError(valid ? "true" : "false");
        });
        EXPECT_EQ(outcome, c.outcome);
        // Only accepted keys with a signature of the right length reach the fake.
        EXPECT_EQ(verifier.calls().size(), c.outcome == "true" ? 1u : 0u);
    }
}

// validatePayloadSchema takes a parsed payload directly. version must be the integer 1, not 1.0,
// "1" or true. site_id must match exactly, including case and blanks. config_version must be an
// integer from 1 that fits in int64, so 2^63 fails. Required keys are reported in the verifier's
// list order, so template_toml comes before installer. An expiry may be absent or null, while
// empty, blank or non-string values share one reason. An expiry equal to now counts as expired.
TEST(RemoteConfigVerifier, PayloadSchema) {
    struct Case {
        const char* name;
        std::string payload;
        std::string reason;
        std::optional<std::int64_t> minimum = std::nullopt;
    };
    // In the other-zone case, 20:00:00.001+08:00 is 12:00:00.001Z, one millisecond after kNow, so
    // it is accepted.
    const Case cases[] = {
        {"valid", kPayloadText, kAccepted},
        {"not an object", "\"text\"", "remote config payload root must be a JSON object"},
        {"empty object", "{}", "unsupported remote config payload version"},
        {"version 1.0", payloadWith("version", "1.0"), "unsupported remote config payload version"},
        {"version as text", payloadWith("version", "\"1\""), "unsupported remote config payload version"},
        {"version true", payloadWith("version", "true"), "unsupported remote config payload version"},
        {"version 2", payloadWith("version", "2"), "unsupported remote config payload version"},
        {"site id in another case", payloadWith("site_id", "\"Demo\""),
         "remote config site_id does not match bundled site"},
        {"site id with a blank", payloadWith("site_id", "\"demo \""),
         "remote config site_id does not match bundled site"},
        {"missing site id", payloadWith("site_id", std::nullopt),
         "remote config site_id does not match bundled site"},
        {"config version 0", payloadWith("config_version", "0"),
         "remote config config_version must be an integer >= 1"},
        {"config version -1", payloadWith("config_version", "-1"),
         "remote config config_version must be an integer >= 1"},
        {"config version 7.0", payloadWith("config_version", "7.0"),
         "remote config config_version must be an integer >= 1"},
        {"config version beyond 64 bits", payloadWith("config_version", "9223372036854775808"),
         "remote config config_version must be an integer >= 1"},
        {"config version equal to the minimum", kPayloadText, kAccepted, 7},
        {"config version below the minimum", kPayloadText,
         "remote config config_version is older than verified cache", 8},
        {"missing installer", payloadWith("installer", std::nullopt),
         "remote config payload missing required 'installer'"},
        {"first missing key in list order", payloadWithout({"installer", "template_toml"}),
         "remote config payload missing required 'template_toml'"},
        {"null site present", payloadWith("site", "null"), kAccepted},
        {"no expiry key", payloadWith("expires_at", std::nullopt), kAccepted},
        {"null expiry", payloadWith("expires_at", "null"), kAccepted},
        {"empty expiry", payloadWith("expires_at", "\"\""), "remote config expires_at must be a string"},
        {"blank expiry", payloadWith("expires_at", "\" \\n\""), "remote config expires_at must be a string"},
        {"numeric expiry", payloadWith("expires_at", "0"), "remote config expires_at must be a string"},
        {"object expiry", payloadWith("expires_at", "{}"), "remote config expires_at must be a string"},
        {"date without time", payloadWith("expires_at", "\"2030-01-01\""),
         "remote config expires_at is not valid ISO-8601"},
        {"expiry equal to now", payloadWith("expires_at", "\"2026-03-01T12:00:00Z\""),
         "remote config has expired"},
        {"expiry before now", payloadWith("expires_at", "\"2026-03-01T11:59:59.999Z\""),
         "remote config has expired"},
        {"expiry in another zone", payloadWith("expires_at", "\"2026-03-01T20:00:00.001+08:00\""), kAccepted},
        {"far expiry", payloadWith("expires_at", "\"9999-12-31T23:59:59Z\""), kAccepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reasonOf([&] {
                      RemoteConfigVerifier::validatePayloadSchema(json(c.payload), "demo", c.minimum,
                                                                  FixedWallClock(kNow));
                  }),
                  c.reason);
    }

    // A clock between two milliseconds is still before the later one.
    const FixedWallClock justBefore(time_point_cast<system_clock::duration>(kNow) + 999us);
    // time_point_cast moves kNow to the clock's native precision so that 999 microseconds can be
    // added. That keeps the clock strictly before an expiry one millisecond after kNow.
    EXPECT_EQ(reasonOf([&] {
                  RemoteConfigVerifier::validatePayloadSchema(
                      json(payloadWith("expires_at", "\"2026-03-01T12:00:00.001Z\"")), "demo", std::nullopt,
                      justBefore);
              }),
              kAccepted);
}

// parseDateTimeUTC reads text with no zone as UTC and accepts Z or ±HH:MM offsets, ignoring
// surrounding blanks. It truncates fractions to milliseconds without rounding, so .9999 becomes
// 999 ms. It rejects lower-case t or z, a space separator, missing seconds, offsets without a
// colon, trailing text, invalid calendar days, hour 24, second 60, offset 24:00 and year 0, always
// throwing the ISO-8601 reason.
TEST(RemoteConfigVerifier, ReadsDateTimes) {
    using Instant = RemoteConfigVerifier::Instant;
    const Instant midnight = sys_days{2030y / 1 / 1};
    struct Case {
        const char* text;
        std::optional<Instant> instant;
    };
    const Case cases[] = {
        {"2030-01-01T00:00:00", midnight},
        {"2030-01-01T00:00:00Z", midnight},
        {" \t2030-01-01T00:00:00Z\n", midnight},
        {"2030-01-01T08:00:00.5+08:00", midnight + 500ms},
        {"2029-12-31T18:30:00-05:30", midnight},
        {"2030-01-01T00:00:00.123456Z", midnight + 123ms},
        {"2030-01-01T00:00:00.9999", midnight + 999ms},
        {"2030-01-01T00:00:00.05", midnight + 50ms},
        {"2028-02-29T00:00:00Z", sys_days{2028y / 2 / 29}},
        {"9999-12-31T23:59:59Z", sys_days{9999y / 12 / 31} + 23h + 59min + 59s},
        {"2030-01-01", std::nullopt},
        {"", std::nullopt},
        {"2030-01-01T00:00", std::nullopt},
        {"2030-01-01 00:00:00", std::nullopt},
        {"2030-01-01t00:00:00", std::nullopt},
        {"2030-01-01T00:00:00z", std::nullopt},
        {"2030-01-01T00:00:00+0800", std::nullopt},
        {"2030-01-01T00:00:00+08:00Z", std::nullopt},
        {"2030-01-01T00:00:00.", std::nullopt},
        {"2030-01-01T00:00:00.Z", std::nullopt},
        {"2030-1-01T00:00:00", std::nullopt},
        {"2029-02-29T00:00:00", std::nullopt},
        {"2030-13-01T00:00:00", std::nullopt},
        {"2030-01-01T24:00:00", std::nullopt},
        {"2030-01-01T00:60:00", std::nullopt},
        {"2030-01-01T00:00:60", std::nullopt},
        {"2030-01-01T00:00:00+24:00", std::nullopt},
        {"0000-01-01T00:00:00", std::nullopt},
        {"2030-01-01T00:00:00 extra", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Instant> instant;
        const std::string reason =
            reasonOf([&] { instant = RemoteConfigVerifier::parseDateTimeUTC(c.text); });
        // When parsing throws, instant stays empty, so it must equal the expected nullopt.
        EXPECT_EQ(instant, c.instant);
        if (!c.instant) {
            EXPECT_EQ(reason, "remote config expires_at is not valid ISO-8601");
        }
    }
}

// Pads or truncates the digits after the first '.' to exactly three. A '.' with no digits is left
// alone, and later dots are not touched, so "a.12.3456" only gains one zero.
TEST(RemoteConfigVerifier, NormalizesFractionsToMilliseconds) {
    struct Case {
        const char* text;
        const char* normalized;
    };
    const Case cases[] = {
        {"no fraction", "no fraction"},    {"t.5z", "t.500z"},
        {"t.123456+01:00", "t.123+01:00"}, {"t.+01", "t.+01"},
        {"a.12.3456", "a.120.3456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RemoteConfigVerifier::detail::normalizeFractionalSeconds(c.text), c.normalized);
    }
}

// resourcesFromRemotePayload uses root and version messages that differ from the schema's, because
// it runs its own checks. The expected file lists are alphabetical, matching the order in which
// resources iterate.
TEST(RemoteConfigVerifier, BuildsResourcesFromSections) {
    const std::string packagedAfterMerge =
        "{\n  \"api_origin\": \"https://p.example\",\n  \"display_name\": \"Remote\"\n}\n";
    const char* const all[] = {"diagnostics.json", "installer.json", "site.json", "template.toml"};
    const char* const withoutSite[] = {"diagnostics.json", "installer.json", "template.toml"};
    struct Case {
        const char* name;
        std::string payload;
        std::vector<std::string> files;  // empty: a rejection is expected
        std::string reason = kAccepted;
        JSONValue fallback = packagedSite();
    };
    // site.json is produced only when the remote site shares at least one key with a packaged site
    // that is an object. A legacy "branding" section is used when site is absent, and its errors
    // still say "site". diagnostics needs lines that are not empty, or at least one base URL
    // string that is not blank. The elements in lines are not type-checked.
    const Case cases[] = {
        {"all sections", kPayloadText, {std::begin(all), std::end(all)}},
        {"root not an object", "[]", {}, "remote config root must be a JSON object"},
        {"no version", payloadWith("version", std::nullopt), {}, "unsupported remote config version"},
        {"null site", payloadWith("site", "null"), {std::begin(withoutSite), std::end(withoutSite)}},
        {"site keys all unknown to the packaged site",
         payloadWith("site", R"({"other": 1})"),
         {std::begin(withoutSite), std::end(withoutSite)}},
        {"packaged site not an object",
         kPayloadText,
         {std::begin(withoutSite), std::end(withoutSite)},
         kAccepted,
         JSONValue::null()},
        {"site an array", payloadWith("site", "[]"), {}, "site must be a JSON object"},
        {"legacy branding read when site is absent",
         PythonJSON::dumpsCanonical(JSONValue::object([] {
             JSONValue::Object f = *json(kPayloadText).objectValue();
             f["branding"] = f["site"];
             f.erase("site");
             return f;
         }())),
         {std::begin(all), std::end(all)}},
        {"legacy branding named site in errors",
         R"({"version": 1, "branding": "x", "installer": {}})",
         {},
         "site must be a JSON object"},
        {"blank template",
         payloadWith("template_toml", "\" \\n\\t\""),
         {},
         "template_toml must be a non-empty string"},
        {"template a number",
         payloadWith("template_toml", "1"),
         {},
         "template_toml must be a non-empty string"},
        {"null diagnostics", payloadWith("diagnostics", "null"), {}, "diagnostics must be a JSON object"},
        {"empty lines",
         payloadWith("diagnostics", R"({"lines": []})"),
         {},
         "diagnostics must include codex_api_base_urls or lines"},
        {"lines holding the number 0",
         payloadWith("diagnostics", R"({"lines": [0]})"),
         {std::begin(all), std::end(all)}},
        {"only blank base URLs",
         payloadWith("diagnostics", R"({"codex_api_base_urls": ["", " "]})"),
         {},
         "diagnostics must include codex_api_base_urls or lines"},
        {"base URL among other elements",
         payloadWith("diagnostics", R"({"codex_api_base_urls": [1, "", "u"]})"),
         {std::begin(all), std::end(all)}},
        {"base URLs not a list but lines",
         payloadWith("diagnostics", R"({"codex_api_base_urls": "u", "lines": [{}]})"),
         {std::begin(all), std::end(all)}},
        {"null installer", payloadWith("installer", "null"), {}, "installer must be a JSON object"},
        {"installer an array", payloadWith("installer", "[{}]"), {}, "installer must be a JSON object"},
        {"only the version",
         R"({"version": 1, "site": null})",
         {},
         "remote config has no recognized sections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteConfigResources resources;
        EXPECT_EQ(reasonOf([&] {
                      resources =
                          RemoteConfigVerifier::resourcesFromRemotePayload(json(c.payload), c.fallback);
                  }),
                  c.reason);
        std::vector<std::string> files;
        for (const auto& [file, text] : resources) {
            files.push_back(file);
        }
        EXPECT_EQ(files, c.files);
        // Whenever site.json is produced, it must be the packaged site with only display_name
        // replaced.
        if (resources.count("site.json")) {
            EXPECT_EQ(resources.at("site.json"), packagedAfterMerge);
        }
    }
}

// Remote values replace matching packaged keys, even with a different type (b becomes an array).
// Packaged-only keys such as c are kept, and remote-only keys such as z are dropped.
TEST(RemoteConfigVerifier, SiteOverrideReplacesOnlyPackagedKeys) {
    const JSONValue packaged = json(R"({"a": 1, "b": {"x": 1}, "c": "keep"})");
    const auto merged =
        RemoteConfigVerifier::siteResource(json(R"({"b": [null], "a": "two", "z": 9})"), packaged);
    const RemoteConfigResources expected = {
        {"site.json", "{\n  \"a\": \"two\",\n  \"b\": [\n    null\n  ],\n  \"c\": \"keep\"\n}\n"}};
    EXPECT_EQ(merged, expected);
}

// With no modulus configured the table is empty. Otherwise it holds exactly one RSA key built from
// the build settings. keys() must return the same object on every call.
TEST(TrustedRemoteConfigKeys, FollowTheBuildSettings) {
    const RemoteConfigKeyTable& keys = TrustedRemoteConfigKeys::keys();
    if (BuildSettings::remoteConfigKeyModulus.empty()) {
        EXPECT_TRUE(keys.empty());
    } else {
        const RemoteConfigKeyTable expected = {{std::string(BuildSettings::remoteConfigKeyId),
                                                {"RSA", std::string(BuildSettings::remoteConfigKeyModulus),
                                                 std::string(BuildSettings::remoteConfigKeyExponent)}}};
        EXPECT_EQ(keys, expected);
    }
    EXPECT_EQ(&keys, &TrustedRemoteConfigKeys::keys());
}

}  // namespace
}  // namespace kestrune
