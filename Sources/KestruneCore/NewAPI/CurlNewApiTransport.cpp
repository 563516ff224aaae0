#include "NewAPI/CurlNewApiTransport.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "Support/Cancellation.h"
#include "Support/Http.h"
#include "Support/UrlComponents.h"

namespace kestrune {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool isAbsoluteUrl(const std::string& text) {
    const auto components = UrlComponents::parse(text);
    return components && components->scheme && components->host && !components->host->empty();
}

}  // namespace

CurlNewApiTransport::CurlNewApiTransport(std::shared_ptr<HttpClient> client)
    : client_(client ? std::move(client) : std::make_shared<HttpClient>()) {}

NewApiHttpResponse CurlNewApiTransport::send(const NewApiHttpRequest& request, double timeoutSeconds) {
    if (!isAbsoluteUrl(request.url)) {
        throw NewApiError::client("invalid url: " + request.url);
    }
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    // A later header of the same name replaces the value of an earlier one in its place.
    for (const auto& header : request.headers) {
        bool replaced = false;
        for (auto& existing : http.headers) {
            if (equalsIgnoringCase(existing.name, header.name)) {
                existing.value = header.value;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            http.headers.push_back({header.name, header.value});
        }
    }
    http.body = request.body;
    http.timeoutSeconds = timeoutSeconds;
    http.followRedirects = false;
    // libcurl stops the transfer at the cap, so memory stays bounded whatever the service sends.
    http.maxBodyBytes = NewApiConstants::maxResponseBodyBytes;

    // A sign-up or log-in the service may already have carried out is left to finish: the caller then
    // learns its outcome instead of guessing.
    const CancellationScope uncancellable{StopToken{}};
    HttpResponse response = client_->perform(http);
    return NewApiHttpResponse{response.status, std::move(response.body), response.truncated};
}

}  // namespace kestrune
