#pragma once
#include <string>

namespace kestrune {

// The Node.js installation the later steps use, as the user's login shell resolves it.
struct SystemNodeRuntime {
    std::string nodePath;
    // The login shell's `npm`, or the file `npm` beside `nodePath` when the shell finds none.
    std::string npmPath;
    std::string version;  // as `node --version` prints it, e.g. "v24.0.0"

    bool operator==(const SystemNodeRuntime&) const = default;
};

}  // namespace kestrune
