/*
 * Builds the built-in site configuration from the build's deployment settings; the function-local
 * static is made once, on the first call, and every later call returns that same object, with the
 * subtitle led by the site host.
 */
#include "App/SampleSite.h"

#include <string>

#include "KestruneBuildSettings.h"

namespace kestrune {

const RuntimeConfig& sampleZandrel() {
    static const RuntimeConfig config = [] {
        RuntimeConfig result;
        result.id = "zandrel";
        result.displayName = "Zandrel";
        result.appName = "Varnelo API-Kestrune";
        result.windowTitle = "Varnelo API Kestrune";
        result.headerTitle = "Varnelo API Kestrune";
        result.subtitle = std::string(BuildSettings::siteHost) + " 客户端初始化向导";
        result.bundleIdentifier = std::string(BuildSettings::siteBundleIdentifier);
        result.apiOrigin = std::string(BuildSettings::siteOrigin);
        return result;
    }();
    return config;
}

}  // namespace kestrune
