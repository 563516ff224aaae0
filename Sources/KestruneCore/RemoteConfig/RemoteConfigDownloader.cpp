/*
 * Fetches one remote-configuration URL through an HttpClient. The URL is parsed before any request
 * is made. The request is a GET that accepts JSON, carries the remote-config User-Agent, the set
 * timeout and optional CA file, and caps the body one byte above the size limit. Transport errors
 * and non-2xx statuses become RemoteConfigFetchError. The body's size is not checked here.
 */
#include "RemoteConfig/RemoteConfigDownloader.h"

#include <utility>

#include "RemoteConfig/RemoteConfigConstants.h"
#include "RemoteConfig/RemoteConfigFetchError.h"
#include "Support/UrlComponents.h"

namespace kestrune {

// A function-local static, so the client is built on the first call, only once even when first
// calls race, and each call returns another owner of it.
std::shared_ptr<HttpClient> CurlRemoteConfigDownloader::sharedSession() {
    // Never destroyed: main() ends libcurl before static destructors would run the handle's cleanup.
    static const auto* const session = new std::shared_ptr<HttpClient>(std::make_shared<HttpClient>());
    return *session;
}

CurlRemoteConfigDownloader::CurlRemoteConfigDownloader(std::shared_ptr<HttpClient> session,
                                                       std::optional<std::string> caFile,
                                                       double timeoutSeconds)
    : session_(std::move(session)), caFile_(std::move(caFile)), timeoutSeconds_(timeoutSeconds) {}

std::string CurlRemoteConfigDownloader::fetch(const std::string& url) const {
    // A malformed URL fails before any network work, and the message names the URL.
    if (!UrlComponents::parse(url)) {
        throw RemoteConfigFetchError("invalid url: " + url);
    }
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", RemoteConfigConstants::userAgent()}};
    request.timeoutSeconds = timeoutSeconds_;
    // A redirect cannot smuggle anything in: the body must still carry a trusted signature.
    request.followRedirects = true;
    // With the limit at 1048576, a body of 1048577 bytes shows that the real one was longer than
    // allowed.
    request.maxBodyBytes = RemoteConfigConstants::maxBytes + 1;
    request.caFile = caFile_;

    HttpResponse response;
    try {
        response = session_->perform(request);
    } catch (const HttpError& error) {
        throw RemoteConfigFetchError(error.what());
    }
    // Any status outside 200–299 throws, e.g. "HTTP Error 404".
    if (response.status < 200 || response.status > 299) {
        throw RemoteConfigFetchError("HTTP Error " + std::to_string(response.status));
    }
    return std::move(response.body);
}

}  // namespace kestrune
