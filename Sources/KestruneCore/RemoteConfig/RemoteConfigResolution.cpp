/*
 * Looks up a resource path by file name, answering only for names on the fixed resource-name list.
 */
#include "RemoteConfig/RemoteConfigResolution.h"

#include <algorithm>

#include "RemoteConfig/RemoteConfigConstants.h"

namespace kestrune {

std::optional<std::string> RemoteConfigResolution::resourcePath(std::string_view name) const {
    const auto& names = RemoteConfigConstants::remoteResourceFilenames;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return std::nullopt;
    }
    // Reached only for listed names; a listed name missing from the map still yields nothing.
    const auto found = resourcePaths.find(std::string(name));
    if (found == resourcePaths.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace kestrune
