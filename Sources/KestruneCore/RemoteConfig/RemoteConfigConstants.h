/*
 * Fixed values for fetching remote configuration. They cover the environment variable names for a
 * URL list, a single URL and a cache directory, and the keys of the packaged site file. They also
 * fix the format name, version and algorithm expected of a signed envelope, the timeout and size
 * limit of a download, and the file names of the envelope, its manifest and the remote resources.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Support/UserAgent.h"

namespace kestrune::RemoteConfigConstants {

inline constexpr std::string_view remoteConfigUrlsEnv = "KESTRUNE_REMOTE_CONFIG_URLS";
inline constexpr std::string_view remoteConfigUrlEnv = "KESTRUNE_REMOTE_CONFIG_URL";
inline constexpr std::string_view remoteConfigCacheDirEnv = "KESTRUNE_REMOTE_CONFIG_CACHE_DIR";
// Keys of the packaged site file; the second is also the legacy manifest key of the source URL.
inline constexpr std::string_view remoteConfigUrlsKey = "remote_config_urls";
inline constexpr std::string_view remoteConfigUrlKey = "remote_config_url";

inline constexpr std::int64_t remoteConfigVersion = 1;
inline constexpr std::string_view signedFormat = "zandrel-remote-config-signed-v1";
inline constexpr std::string_view signedAlgorithm = "RS256";

inline constexpr double timeoutSeconds = 5;
// 1048576 is 1024 × 1024 bytes; the downloader asks for one byte more, so a longer body can be
// detected.
inline constexpr std::size_t maxBytes = 1048576;

// A function, because the string comes from UserAgent::remoteConfig() at run time and cannot be a
// constexpr value.
inline const std::string& userAgent() {
    return UserAgent::remoteConfig();
}

inline constexpr std::string_view signedEnvelopeFilename = "remote_config.signed.json";
inline constexpr std::string_view manifestFilename = "manifest.json";
// The site resource; the constant keeps its older name.
inline constexpr std::string_view brandingFilename = "site.json";
inline constexpr std::string_view templateFilename = "template.toml";
inline constexpr std::string_view diagnosticsFilename = "diagnostics.json";
inline constexpr std::string_view installerConfigFilename = "installer.json";
// The four remote resources; brandingFilename is the site file.
inline constexpr std::array<std::string_view, 4> remoteResourceFilenames = {
    brandingFilename, templateFilename, diagnosticsFilename, installerConfigFilename};

}  // namespace kestrune::RemoteConfigConstants
