#pragma once
#include <string>
#include <vector>

#include "Support/JSONValue.h"

namespace kestrune {

// The device facts that travel, sealed, with sign-up and log-in. A fact that cannot be read is empty or
// false; the JSON keys are what the account service reads, and the payload writer sorts them.

struct RiskPlatform {
    std::string osFamily;
    std::string osVersion;
    std::string arch;
    std::string locale;
    int tzOffsetMin = 0;  // minutes east of UTC

    bool operator==(const RiskPlatform&) const = default;
    JSONValue json() const;
};

struct RiskDevice {
    std::string machineId;
    std::vector<std::string> macAddrs;
    std::string volumeSerial;
    std::string hostname;
    std::string username;

    bool operator==(const RiskDevice&) const = default;
    JSONValue json() const;
};

struct RiskEnvironment {
    bool isVM = false;
    std::string vmVendor;
    bool isContainer = false;
    bool isCI = false;
    std::string ciVendor;
    bool headless = false;

    bool operator==(const RiskEnvironment&) const = default;
    JSONValue json() const;
};

struct RiskToolchain {
    bool codexPresent = false;
    std::string codexVersion;
    bool nodePresent = false;
    std::string nodeVersion;
    bool npmPresent = false;
    bool gitPresent = false;

    bool operator==(const RiskToolchain&) const = default;
    JSONValue json() const;
};

struct InstallerRiskRawFingerprint {
    RiskPlatform platform;
    RiskDevice device;
    RiskEnvironment environment;
    RiskToolchain toolchain;

    bool operator==(const InstallerRiskRawFingerprint&) const = default;
};

}  // namespace kestrune
