#pragma once
#include "Domain/AccountInput.h"
#include "Engine/InstallEventStream.h"

namespace kestrune {

// The installer contract: one account input in, one installation's event stream out.
class InstallerEngine {
public:
    virtual ~InstallerEngine() = default;
    // Returns at once; the installation starts on its own background thread as soon as the stream exists.
    virtual InstallEventStream run(const AccountInput& input) const = 0;
};

}  // namespace kestrune
