#pragma once
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "Support/Http.h"

namespace kestrune {

class FileDownloadError : public std::exception {
public:
    explicit FileDownloadError(std::string reason) : reason_(std::move(reason)) {}

    const std::string& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return reason_.c_str(); }

    bool operator==(const FileDownloadError& other) const { return reason_ == other.reason_; }

private:
    std::string reason_;
};

class FileDownloader {
public:
    virtual ~FileDownloader() = default;
    // Downloads `url` to the file `destinationPath` (missing parent folders are created) and returns the
    // size of the written file. Throws FileDownloadError, HttpError, std::system_error or
    // CancellationError.
    virtual std::int64_t download(const std::string& url, const std::string& destinationPath) const = 0;
};

class CurlFileDownloader final : public FileDownloader {
public:
    // Without a client, one of its own.
    explicit CurlFileDownloader(std::shared_ptr<HttpClient> session = nullptr);

    const std::shared_ptr<HttpClient>& session() const { return session_; }

    // The file is streamed beside the destination and renamed over it only after a 2xx answer, so a failed
    // download leaves whatever was there. A folder at the destination is never removed: that fails.
    std::int64_t download(const std::string& url, const std::string& destinationPath) const override;

private:
    std::shared_ptr<HttpClient> session_;
};

}  // namespace kestrune
