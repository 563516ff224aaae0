/*
 * Builds the shared table of trusted remote-config keys from the build settings: it holds at most
 * one RSA key, stored under the configured key id.
 */
#include "RemoteConfig/TrustedRemoteConfigKeys.h"

#include "KestruneBuildSettings.h"

namespace kestrune {

const RemoteConfigKeyTable& TrustedRemoteConfigKeys::keys() {
    static const RemoteConfigKeyTable table = [] {
        RemoteConfigKeyTable keys;
        // Only the modulus decides whether a key is added; the key id and exponent are copied
        // exactly as given.
        if (!BuildSettings::remoteConfigKeyModulus.empty()) {
            keys.emplace(std::string(BuildSettings::remoteConfigKeyId),
                         RsaPublicJwk{"RSA", std::string(BuildSettings::remoteConfigKeyModulus),
                                      std::string(BuildSettings::remoteConfigKeyExponent)});
        }
        return keys;
    }();
    return table;
}

}  // namespace kestrune
