#pragma once
#include "Domain/RuntimeConfig.h"

namespace kestrune {

// The built-in site configuration, used when the application carries no usable site file. Built once; the
// host, domain and origin are the build's deployment settings.
const RuntimeConfig& sampleZandrel();

}  // namespace kestrune
