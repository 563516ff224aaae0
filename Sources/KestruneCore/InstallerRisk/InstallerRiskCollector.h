#pragma once
#include "InstallerRisk/InstallerRiskRawFingerprint.h"

namespace kestrune {

// Gathers the device facts for one envelope. Never throws: a fact that cannot be read stays empty or false.
class InstallerRiskCollector {
public:
    virtual ~InstallerRiskCollector() = default;
    virtual InstallerRiskRawFingerprint collect() const = 0;
};

}  // namespace kestrune
