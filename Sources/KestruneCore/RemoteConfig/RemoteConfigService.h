#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Domain/WallClock.h"
#include "RemoteConfig/RSASignatureVerifying.h"
#include "RemoteConfig/RemoteConfigContext.h"
#include "RemoteConfig/RemoteConfigDownloader.h"
#include "RemoteConfig/RemoteConfigEnvironment.h"
#include "RemoteConfig/RemoteConfigResolution.h"
#include "RemoteConfig/TrustedRemoteConfigKeys.h"

namespace kestrune {

class VerifiedConfigCache;
struct VerifiedRemoteConfig;

// Finds the configured remote-configuration URLs and the cache folder, resolves the verified cache and can
// fetch a fresh envelope. Never throws and reports nothing: every failure ends in the cached or the empty
// resolution. Operations run one at a time, except that a refresh lets others run while it downloads.
class RemoteConfigService {
public:
    RemoteConfigService(std::shared_ptr<RemoteConfigDownloader> downloader,
                        std::shared_ptr<RemoteConfigEnvironment> environment,
                        std::shared_ptr<WallClock> clock, RemoteConfigKeyTable trustedKeys,
                        std::shared_ptr<RSASignatureVerifying> rsaVerifier);

    // Re-verifies the cached envelope and rewrites the cache folder from it; never touches the network.
    // Memoised per state key until reset().
    RemoteConfigResolution resolveFromCache(const RemoteConfigContext& context);
    // Tries each configured URL in order; falls back to the cached envelope.
    RemoteConfigResolution refresh(const RemoteConfigContext& context);
    std::optional<std::string> resolveResourcePath(const std::string& name,
                                                   const RemoteConfigContext& context);
    void reset();

private:
    struct Setting {
        std::vector<std::string> urls;
        std::string cacheDirectory;
        std::string key;
    };

    Setting settingFor(const RemoteConfigContext& context) const;
    std::vector<std::string> configuredRemoteConfigUrls(const std::string& embeddedSitePath) const;
    std::vector<std::string> urlsFromEnvironment() const;
    std::string cacheDirectory(const std::string& siteId) const;
    std::optional<VerifiedRemoteConfig> verifiedCachedEnvelope(const VerifiedConfigCache& cache,
                                                               const RemoteConfigContext& context) const;
    RemoteConfigResolution rewrite(const VerifiedConfigCache& cache, const VerifiedRemoteConfig& verified,
                                   const std::optional<std::string>& sourceUrl,
                                   const RemoteConfigContext& context) const;
    void memoise(const std::string& key, const RemoteConfigResolution& resolution);

    const std::shared_ptr<RemoteConfigDownloader> downloader_;
    const std::shared_ptr<RemoteConfigEnvironment> environment_;
    const std::shared_ptr<WallClock> clock_;
    const RemoteConfigKeyTable trustedKeys_;
    const std::shared_ptr<RSASignatureVerifying> rsaVerifier_;

    std::mutex mutex_;
    std::optional<std::string> memoKey_;
    std::optional<RemoteConfigResolution> memoResolution_;
};

}  // namespace kestrune
