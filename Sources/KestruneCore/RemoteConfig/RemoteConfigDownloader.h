#pragma once
#include <memory>
#include <optional>
#include <string>

#include "RemoteConfig/RemoteConfigConstants.h"
#include "Support/Http.h"

namespace kestrune {

// Fetches one remote-configuration URL. Thread-safe.
class RemoteConfigDownloader {
public:
    virtual ~RemoteConfigDownloader() = default;
    // The response body's bytes; any failure throws (RemoteConfigFetchError from the system downloader).
    virtual std::string fetch(const std::string& url) const = 0;
};

// GET through an HttpClient, redirects followed, 5 seconds by default, at most one byte beyond the size limit
// handed back, so the caller can tell an over-long body.
class CurlRemoteConfigDownloader final : public RemoteConfigDownloader {
public:
    // The process-wide client that every remote-configuration download shares.
    static std::shared_ptr<HttpClient> sharedSession();

    // `caFile`: PEM trust anchors in place of the system store.
    explicit CurlRemoteConfigDownloader(std::shared_ptr<HttpClient> session = sharedSession(),
                                        std::optional<std::string> caFile = std::nullopt,
                                        double timeoutSeconds = RemoteConfigConstants::timeoutSeconds);

    std::string fetch(const std::string& url) const override;

private:
    std::shared_ptr<HttpClient> session_;
    std::optional<std::string> caFile_;
    double timeoutSeconds_;
};

}  // namespace kestrune
