#include "Installers/FileDownloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/UrlComponents.h"
#include "Support/UserAgent.h"

namespace kestrune {
namespace {

// The whole transfer may take this long: large archives on slow links.
constexpr double kDownloadTimeoutSeconds = 600;

// The folders of `folder` that do not exist yet, innermost first.
std::vector<std::string> missingFolders(std::string folder) {
    std::vector<std::string> missing;
    while (!folder.empty() && folder != "/" && !FileSystem::exists(folder)) {
        missing.push_back(folder);
        folder = FileSystem::parentPath(folder);
    }
    return missing;
}

// Takes back the folders a failed download created; rmdir leaves anything that is no longer empty.
class CreatedFolders {
public:
    explicit CreatedFolders(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    ~CreatedFolders() {
        for (const auto& folder : folders_) {
            ::rmdir(folder.c_str());
        }
    }
    void keep() { folders_.clear(); }

private:
    std::vector<std::string> folders_;
};

}  // namespace

CurlFileDownloader::CurlFileDownloader(std::shared_ptr<HttpClient> session)
    : session_(session ? std::move(session) : std::make_shared<HttpClient>()) {}

std::int64_t CurlFileDownloader::download(const std::string& url, const std::string& destinationPath) const {
    if (url.empty() || !UrlComponents::parse(url)) {
        throw FileDownloadError("invalid url: " + url);
    }

    // The client writes beside the destination, so its folder must exist before the transfer; a failed
    // download takes back what it created.
    const std::string parent = FileSystem::parentPath(destinationPath);
    CreatedFolders created(missingFolders(parent));
    if (!parent.empty()) {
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
    created.keep();

    struct stat status {};
    if (::stat(destinationPath.c_str(), &status) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(status.st_size);
}

}  // namespace kestrune
