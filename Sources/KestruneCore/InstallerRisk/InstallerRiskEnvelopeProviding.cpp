/*
 * Writes an envelope as the four-member JSON object, renaming pkId to pk_id and sealedBase64 to
 * sealed.
 */
#include "InstallerRisk/InstallerRiskEnvelopeProviding.h"

namespace kestrune {

JSONValue RiskEnvelope::json() const {
    return JSONValue::object({
        {"v", JSONValue::integer(v)},
        {"alg", JSONValue::string(alg)},
        {"pk_id", JSONValue::string(pkId)},
        {"sealed", JSONValue::string(sealedBase64)},
    });
}

}  // namespace kestrune
