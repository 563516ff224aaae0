#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "InstallerRisk/InstallerRiskCollector.h"
#include "Installers/CommandRunner.h"
#include "Platform/DeviceFacts.h"

namespace kestrune {

// Whether the installer runs under a continuous-integration service, and which one ("" when unknown).
struct DetectedCI {
    bool isCI = false;
    std::string vendor;

    bool operator==(const DetectedCI&) const = default;
};

// Reads the facts afresh on every collect(): the hardware UUID, the tool probes through `runner`, and the
// user and continuous-integration markers from `environment`. Keeps no state; may be shared.
class SystemInstallerRiskCollector final : public InstallerRiskCollector {
public:
    SystemInstallerRiskCollector(std::shared_ptr<CommandRunner> runner, Environment environment);

    // Waits for the hardware-UUID probe, then for the four tool probes, which run at the same time.
    InstallerRiskRawFingerprint collect() const override;

    // Environment variable and vendor, tried in this order before the generic markers.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> ciTable{{
        {"GITHUB_ACTIONS", "github"},
        {"GITLAB_CI", "gitlab"},
        {"CIRCLECI", "circleci"},
        {"TRAVIS", "travis"},
        {"JENKINS_URL", "jenkins"},
        {"BUILDKITE", "buildkite"},
        {"TEAMCITY_VERSION", "teamcity"},
        {"APPVEYOR", "appveyor"},
        {"BITBUCKET_BUILD_NUMBER", "bitbucket"},
    }};
    static constexpr std::array<std::string_view, 2> genericCIMarkers{"CI", "CONTINUOUS_INTEGRATION"};

    static constexpr std::string_view ioregPath = "/usr/sbin/ioreg";
    static constexpr std::string_view whichPath = "/usr/bin/which";
    static constexpr double probeTimeout = 5.0;

    // The rules of the facts, apart from where the raw inputs come from.
    static DetectedCI detectCI(const Environment& environment);
    // USER, then LOGNAME, when present and not empty; else `loginName()`.
    static std::string username(const Environment& environment,
                                const std::function<std::string()>& loginName);
    // The quoted value of the first usable "IOPlatformUUID" line of the registry listing; "" when none.
    static std::string parseIOPlatformUUID(std::string_view ioregOutput);
    // Distinct 6-byte link-layer addresses that are not loopback and not all zero, as "0a:1b:..", sorted.
    static std::vector<std::string> macAddresses(
        const std::vector<DeviceFacts::NetworkInterface>& interfaces);

private:
    RiskPlatform collectPlatform() const;
    RiskDevice collectDevice() const;
    std::string machineId() const;
    std::vector<std::string> macAddresses() const;
    std::string username() const;
    DetectedCI detectCI() const;
    RiskToolchain collectToolchain() const;
    bool toolPresent(std::string_view tool) const;

    std::shared_ptr<CommandRunner> runner_;
    Environment environment_;
};

}  // namespace kestrune
