#include "Installers/InstallerConstants.h"

#include <gtest/gtest.h>

#include <string>

#include "Support/UrlComponents.h"

namespace kestrune {
namespace {

// Every origin is a build setting; what must hold whatever the build chose is the https scheme and the path.
void expectHttpsWithPath(std::string_view url, std::string_view path) {
    SCOPED_TRACE(std::string(url));
    const auto parsed = UrlComponents::parse(url);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_TRUE(parsed->host && !parsed->host->empty());
    EXPECT_EQ(parsed->path, path);
}

TEST(InstallerConstants, DownloadSourcesInOrder) {
    const auto& sources = InstallerConstants::defaultNodeSources();
    ASSERT_EQ(sources.size(), 4u);
    const char* names[] = {"npmmirror 国内镜像", "腾讯云国内镜像", "华为云国内镜像", "Node.js 官方源"};
    const char* paths[] = {"/mirrors/node", "/nodejs-release", "/nodejs", "/dist"};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_EQ(sources[i].name, names[i]);
        expectHttpsWithPath(sources[i].baseURL, paths[i]);
    }
    expectHttpsWithPath(InstallerConstants::nvmNodeMirror, "/mirrors/node/");
    expectHttpsWithPath(InstallerConstants::nvmInstallScriptURL, "/nvm-sh/nvm/v0.40.5/install.sh");
    expectHttpsWithPath(InstallerConstants::nodeDownloadPageURL, "/en/download");
}

TEST(InstallerConstants, RegistriesInOrderAndThePublicOneMayBeAbsent) {
    const auto& registries = InstallerConstants::defaultNpmRegistries();
    ASSERT_EQ(registries.size(), 2u);
    EXPECT_EQ(registries[0].name, "npmmirror 国内 npm 镜像");
    EXPECT_EQ(registries[1].name, "npm 官方 registry");
    expectHttpsWithPath(registries[0].url, "");
    // A build without npm to ask leaves it empty, and the installer skips it.
    if (!registries[1].url.empty()) {
        expectHttpsWithPath(registries[1].url, "");
    }
}

}  // namespace
}  // namespace kestrune
