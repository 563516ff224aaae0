#pragma once
#include <map>
#include <string>

namespace kestrune {

// A trusted RSA public key in JWK form; `n` and `e` are base64url without padding of unsigned big-endian
// integers.
struct RsaPublicJwk {
    std::string kty;
    std::string n;
    std::string e;

    bool operator==(const RsaPublicJwk&) const = default;
};

using RemoteConfigKeyTable = std::map<std::string, RsaPublicJwk>;

struct TrustedRemoteConfigKeys {
    // The build's signing key under its key id, or an empty table when the build names no key: remote
    // configuration then stays off. Built once, on first use.
    static const RemoteConfigKeyTable& keys();
};

}  // namespace kestrune
