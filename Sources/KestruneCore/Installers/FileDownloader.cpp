#include "Installers/FileDownloader.h"

#include <sys/stat.h>

#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>

#include "Support/FileSystem.h"
#include "Support/UrlComponents.h"
#include "Support/UserAgent.h"

namespace kestrune {
namespace {

// The whole transfer may take this long: large archives on slow links.
constexpr double kDownloadTimeoutSeconds = 600;

}  // namespace

CurlFileDownloader::CurlFileDownloader(std::shared_ptr<HttpClient> session)
    : session_(session ? std::move(session) : std::make_shared<HttpClient>()) {}

std::int64_t CurlFileDownloader::download(const std::string& url, const std::string& destinationPath) const {
    if (url.empty() || !UrlComponents::parse(url)) {
        throw FileDownloadError("invalid url: " + url);
    }

    // The client writes beside the destination, so its folder must exist before the transfer.
    if (const std::string parent = FileSystem::parentPath(destinationPath); !parent.empty()) {
        FileSystem::createDirectories(parent);
    }

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"User-Agent", UserAgent::product()}};
    request.timeoutSeconds = kDownloadTimeoutSeconds;
    request.followRedirects = true;

    const HttpResponse response = session_->download(request, destinationPath);
    if (response.status < 200 || response.status > 299) {
        char digits[16];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), response.status).ptr;
        throw FileDownloadError("HTTP " + std::string(digits, end) + " from " + url);
    }

    struct stat status {};
    if (::stat(destinationPath.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace kestrune
