#pragma once
#include <map>
#include <optional>
#include <string>

#include "RemoteConfig/RemoteConfigVerifier.h"
#include "Support/JSONValue.h"

namespace kestrune {

// The cache folder of one site: the verified envelope, the resource files derived from it and a manifest.
// Every file is replaced whole and atomically.
class VerifiedConfigCache {
public:
    explicit VerifiedConfigCache(std::string cacheDirectory);

    const std::string& cacheDirectory() const { return cacheDirectory_; }

    // Rewrites the folder from `verified`: resource files the envelope lacks are removed. Returns resource
    // file name to path for the files now on disk; empty on any failure (files already written stay).
    std::map<std::string, std::string> write(const VerifiedRemoteConfig& verified,
                                             const std::string& sourceUrl, const std::string& siteId) const;

    // The cached envelope; nothing when it is missing, not UTF-8 or not JSON.
    std::optional<JSONValue> loadEnvelopeJSON() const;
    // The manifest's "source_url", else its older "remote_config_url"; nothing when neither is a string.
    std::optional<std::string> manifestSourceUrl() const;

private:
    static JSONValue manifest(const std::string& sourceUrl, const std::string& siteId,
                              const VerifiedRemoteConfig& verified);
    std::string path(std::string_view name) const;

    std::string cacheDirectory_;
};

}  // namespace kestrune
