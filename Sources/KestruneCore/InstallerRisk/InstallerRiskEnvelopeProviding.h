#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "Support/JSONValue.h"

namespace kestrune {

// The sealed installer fingerprint that the account client sends as "risk_envelope".
struct RiskEnvelope {
    std::int64_t v = 1;
    std::string alg;
    std::string pkId;          // the id of the key the payload was sealed for
    std::string sealedBase64;  // standard Base64 with "=" fill, no line breaks

    bool operator==(const RiskEnvelope&) const = default;

    // {"v": v, "alg": alg, "pk_id": pkId, "sealed": sealedBase64}
    JSONValue json() const;
};

// Gives a freshly sealed envelope, or nothing when one cannot be built. Never throws; thread-safe.
class InstallerRiskEnvelopeProviding {
public:
    virtual ~InstallerRiskEnvelopeProviding() = default;
    virtual std::optional<RiskEnvelope> buildEnvelope() const = 0;
};

}  // namespace kestrune
