#pragma once
#include <string>

namespace kestrune {

// A fresh nonce for each envelope, so that no two envelopes share one.
class RiskNonceProvider {
public:
    virtual ~RiskNonceProvider() = default;
    virtual std::string nonce() const = 0;
};

}  // namespace kestrune
