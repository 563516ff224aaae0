#pragma once
#include <string>

#include "Support/JSONValue.h"

namespace kestrune {

// What one resolution starts from: the packaged site file and its identity.
struct RemoteConfigContext {
    std::string embeddedSitePath;
    JSONValue fallbackSitePayload;  // the packaged site file, parsed
    std::string siteId;

    bool operator==(const RemoteConfigContext&) const = default;
};

}  // namespace kestrune
