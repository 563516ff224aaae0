#pragma once
#include "InstallerRisk/RiskNonceProvider.h"

namespace kestrune {

// A random (version 4) UUID from the system's secure random source, lower case, 8-4-4-4-12.
class UUIDNonceProvider final : public RiskNonceProvider {
public:
    UUIDNonceProvider() = default;
    // Throws std::runtime_error when the random source cannot be initialised.
    std::string nonce() const override;
};

}  // namespace kestrune
