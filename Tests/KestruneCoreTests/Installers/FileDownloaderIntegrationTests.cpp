/*
 * Runs CurlFileDownloader against a LoopbackServer in a temporary home. download() must write the
 * body to the destination, creating parent folders and replacing an older file, return the byte
 * count, and send the product User-Agent. Statuses 200 to 299 succeed; others throw
 * FileDownloadError naming the status and URL, and leave neither a file nor new folders. A bad URL
 * is refused before any request, a folder at the destination is kept, and transport failures
 * surface as HttpError.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Installers/FileDownloader.h"
#include "Support/FileSystem.h"
#include "Support/LoopbackServer.h"
#include "Support/TempHome.h"
#include "Support/UserAgent.h"

namespace kestrune {
namespace {

using testing::LoopbackResponse;
using testing::LoopbackServer;
using testing::TempHome;

// Builds a response with only status and body set, leaving the other fields at their defaults.
LoopbackResponse answer(int status, std::string body) {
    LoopbackResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Each test gets a fresh home, server and downloader; they are built in declaration order and
// destroyed in reverse.
class FileDownloaderIntegration : public ::testing::Test {
protected:
    TempHome home;
    LoopbackServer server;
    CurlFileDownloader downloader;
};

TEST_F(FileDownloaderIntegration, WritesTheBodyIntoNewParentFoldersAndReturnsItsSize) {
    const std::string body(70000, 'x');
    server.route("GET", "/dist/node.tar.gz", answer(200, body));
    const std::string destination = home.file("support/cache/node/node.tar.gz");

    EXPECT_EQ(downloader.download(server.url("/dist/node.tar.gz"), destination), 70000);
    EXPECT_EQ(FileSystem::readFile(destination), body);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), UserAgent::product());
}

TEST_F(FileDownloaderIntegration, ReplacesAnExistingFile) {
    server.route("GET", "/f", answer(200, "new"));
    const std::string destination = home.write("f", "an older and longer file");
    EXPECT_EQ(downloader.download(server.url("/f"), destination), 3);
    EXPECT_EQ(home.read("f"), "new");
}

TEST_F(FileDownloaderIntegration, AnyTwoHundredStatusIsSuccess) {
    server.route("GET", "/204", answer(204, ""));
    server.route("GET", "/299", answer(299, "abc"));
    EXPECT_EQ(downloader.download(server.url("/204"), home.file("a")), 0);
    EXPECT_TRUE(home.exists("a"));
    EXPECT_EQ(downloader.download(server.url("/299"), home.file("b")), 3);
    EXPECT_EQ(home.read("b"), "abc");
}

TEST_F(FileDownloaderIntegration, AnErrorStatusThrowsAndLeavesNoTrace) {
    server.route("GET", "/gone", answer(404, "not here"));
    server.route("GET", "/broken", answer(500, "oops"));
    home.write("keep", "old");
    struct Case {
        const char* path;
        const char* status;
        const char* destination;
    };
    const Case cases[] = {
        {"/gone", "404", "keep"},
        {"/broken", "500", "keep"},
        {"/unrouted", "404", "keep"},
        {"/gone", "404", "new/deeper/file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " to " + c.destination);
        const std::string url = server.url(c.path);
        try {
            downloader.download(url, home.file(c.destination));
            ADD_FAILURE() << "no error";
        } catch (const FileDownloadError& error) {
            EXPECT_EQ(error.reason(), std::string("HTTP ") + c.status + " from " + url);
        }
        EXPECT_EQ(home.read("keep"), "old");
        // A failed download into a deep new path must not leave behind the folders it would have
        // created.
        EXPECT_FALSE(home.exists("new"));
        EXPECT_TRUE(FileSystem::isDirectory(home.path()));
    }
}

TEST_F(FileDownloaderIntegration, NeverRemovesAFolderInItsWay) {
    server.route("GET", "/f", answer(200, "body"));
    const std::string folder = home.file("target");
    home.write("target/inside", "kept");
    // The destination is a non-empty folder; the download must fail rather than remove it.
    EXPECT_ANY_THROW(downloader.download(server.url("/f"), folder));
    EXPECT_TRUE(FileSystem::isDirectory(folder));
    EXPECT_EQ(home.read("target/inside"), "kept");
}

TEST_F(FileDownloaderIntegration, RefusesAnUnparsableUrlBeforeAnyRequest) {
    // An empty string, a space in the path and an unclosed IPv6 bracket all fail parsing, so the
    // error carries the exact URL and the server sees no request.
    for (const std::string url : {"", "http://127.0.0.1:1/a b", "http://[::1/x"}) {
        SCOPED_TRACE(url);
        try {
            downloader.download(url, home.file("never"));
            ADD_FAILURE() << "no error";
        } catch (const FileDownloadError& error) {
            EXPECT_EQ(error, FileDownloadError("invalid url: " + url));
        }
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(home.exists("never"));
}

TEST_F(FileDownloaderIntegration, TransportFailuresPassThrough) {
    // With the server stopped the connection fails, and that surfaces as HttpError rather than
    // FileDownloadError.
    server.stop();
    EXPECT_THROW(downloader.download(server.url("/f"), home.file("f")), HttpError);
    EXPECT_FALSE(home.exists("f"));
}

}  // namespace
}  // namespace kestrune
