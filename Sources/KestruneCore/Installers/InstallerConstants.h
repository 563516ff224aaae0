#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KestruneBuildSettings.h"

namespace kestrune {

struct NodeDownloadSource {
    std::string name;
    std::string baseURL;  // https, no trailing slash

    bool operator==(const NodeDownloadSource&) const = default;
};

struct NpmRegistry {
    std::string name;
    std::string url;  // an https origin; empty when the build has none, and then skipped

    bool operator==(const NpmRegistry&) const = default;
};

// The installers' fixed values. Origins are settings of the build.
struct InstallerConstants {
    static constexpr std::string_view defaultNodeVersion = "v24.0.0";
    static constexpr int minimumNodeMajor = 20;
    static constexpr std::string_view codexNpmPackage = "@openai/codex";
    static constexpr std::string_view nodeMirrorEnv = "KESTRUNE_NODE_MIRROR";
    static constexpr std::string_view npmRegistryEnv = "KESTRUNE_NPM_REGISTRY";
    static constexpr std::string_view nvmInstallURLEnv = "KESTRUNE_NVM_INSTALL_URL";
    static constexpr std::string_view nodeDownloadPageURL = BuildSettings::nodeDownloadPageURL;
    static constexpr std::string_view nvmInstallScriptURL = BuildSettings::nvmInstallScriptURL;
    static constexpr std::string_view nvmNodeMirror = BuildSettings::nvmNodeMirror;  // ends with "/"
    static constexpr std::int64_t minimumNodeTarballBytes = 1000000;

    static const std::vector<NodeDownloadSource>& defaultNodeSources();
    // The domestic mirror, then the public registry (whose url is empty when the build could not name it).
    static const std::vector<NpmRegistry>& defaultNpmRegistries();
};

}  // namespace kestrune
