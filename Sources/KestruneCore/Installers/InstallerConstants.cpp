/*
 * Builds the installers' default Node download sources and npm registries from the build settings.
 * Each list is a function-local static created on first call, so every caller shares one vector.
 */
#include "Installers/InstallerConstants.h"

namespace kestrune {

const std::vector<NodeDownloadSource>& InstallerConstants::defaultNodeSources() {
    // The order is the order callers receive: three domestic mirrors, then the official origin.
    static const std::vector<NodeDownloadSource> sources = {
        {"npmmirror 国内镜像", std::string(BuildSettings::nodeSourceNpmmirror)},
        {"腾讯云国内镜像", std::string(BuildSettings::nodeSourceTencent)},
        {"华为云国内镜像", std::string(BuildSettings::nodeSourceHuawei)},
        {"Node.js 官方源", std::string(BuildSettings::nodeSourceOfficial)},
    };
    return sources;
}

const std::vector<NpmRegistry>& InstallerConstants::defaultNpmRegistries() {
    static const std::vector<NpmRegistry> registries = {
        {"npmmirror 国内 npm 镜像", std::string(BuildSettings::npmMirrorRegistry)},
        {"npm 官方 registry", std::string(BuildSettings::npmPublicRegistry)},
    };
    return registries;
}

}  // namespace kestrune
