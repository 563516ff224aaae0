#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// The resource files a resolution found on disk, by file name.
struct RemoteConfigResolution {
    std::map<std::string, std::string> resourcePaths;

    static RemoteConfigResolution empty() { return {}; }

    // Nothing for a name outside the four resource file names, even when the map has it.
    std::optional<std::string> resourcePath(std::string_view name) const;

    bool operator==(const RemoteConfigResolution&) const = default;
};

}  // namespace kestrune
