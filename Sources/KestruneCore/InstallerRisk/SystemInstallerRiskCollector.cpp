/*
 * Gathers the raw installer-risk fingerprint: platform facts, device identifiers,
 * continuous-integration markers and which of four tools the installer's PATH holds. collect()
 * fills each part in turn and, if a later step throws, returns whatever was already filled.
 * Outside commands run through the CommandRunner, when one is given, with probeTimeout, and every
 * failure there becomes an empty or false answer. The static helpers hold the parsing and
 * selection rules, so they can be checked apart from the machine.
 */
#include "InstallerRisk/SystemInstallerRiskCollector.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "Support/Cancellation.h"
#include "Support/Unicode.h"

namespace kestrune {

namespace {

// A marker counts unless it is absent, blank, "0" or "false" (any case, surrounding blanks ignored).
bool markerSet(const Environment& environment, std::string_view name) {
    const auto found = environment.find(std::string(name));
    if (found == environment.end()) {
        return false;
    }
    // Example: " False " trims and lowers to "false" and does not count, while "1" or "yes" does.
    const std::string value = Unicode::lowercased(Unicode::trimWhitespaceAndNewlines(found->second));
    return !value.empty() && value != "0" && value != "false";
}

// Two lower-case hex digits per byte with a colon between bytes: 0x0A 0x1B gives "0a:1b", and no
// bytes give "".
std::string hexAddress(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

}  // namespace

SystemInstallerRiskCollector::SystemInstallerRiskCollector(std::shared_ptr<CommandRunner> runner,
                                                           Environment environment)
    : runner_(std::move(runner)), environment_(std::move(environment)) {}

InstallerRiskRawFingerprint SystemInstallerRiskCollector::collect() const {
    InstallerRiskRawFingerprint fingerprint;
    try {
        fingerprint.platform = collectPlatform();
        fingerprint.device = collectDevice();
        const DetectedCI ci = detectCI();
        fingerprint.toolchain = collectToolchain();
        // The other environment fields are fixed at false or empty here; only the CI result is
        // filled in.
        fingerprint.environment = RiskEnvironment{false, "", false, ci.isCI, ci.vendor, false};
    } catch (...) {
        // Only an exhausted machine gets here; whatever was read so far still goes out.
    }
    return fingerprint;
}

RiskPlatform SystemInstallerRiskCollector::collectPlatform() const {
    return RiskPlatform{
        std::string(DeviceFacts::osFamily),
        DeviceFacts::operatingSystemVersion(),
        std::string(DeviceFacts::architecture()),
        DeviceFacts::localeIdentifier(),
        DeviceFacts::timeZoneOffsetMinutes(std::chrono::system_clock::now()),
    };
}

RiskDevice SystemInstallerRiskCollector::collectDevice() const {
    RiskDevice device;
    device.machineId = machineId();
    device.macAddrs = macAddresses();
    // The volume serial is always reported empty.
    device.volumeSerial = "";
    device.hostname = DeviceFacts::hostName();
    device.username = username();
    return device;
}

std::string SystemInstallerRiskCollector::machineId() const {
    // Chosen at compile time: where ioreg is used the UUID comes from a child process, elsewhere
    // from DeviceFacts reading files.
    if constexpr (DeviceFacts::hardwareUUIDFromIoreg) {
        if (!runner_) {
            return {};
        }
        try {
            const CommandResult result =
                runner_->run(std::string(ioregPath), {"-rd1", "-c", "IOPlatformExpertDevice"}, probeTimeout);
            if (!result.ok()) {
                return {};
            }
            return parseIOPlatformUUID(result.stdout);
        } catch (...) {
            // Time-out, cancellation or a launch failure: the UUID stays unknown.
            return {};
        }
    } else {
        return DeviceFacts::hardwareUUIDFromFiles();
    }
}

std::string SystemInstallerRiskCollector::parseIOPlatformUUID(std::string_view ioregOutput) {
    static constexpr std::string_view key = "IOPlatformUUID";
    static constexpr std::string_view separator = "= \"";
    std::size_t start = 0;
    while (start < ioregOutput.size()) {
        // The last line need not end in a newline, since end is clamped to the size.
        const std::size_t end = std::min(ioregOutput.find('\n', start), ioregOutput.size());
        const std::string_view line = ioregOutput.substr(start, end - start);
        start = end + 1;
        if (line.find(key) == std::string_view::npos) {
            continue;
        }
        const std::size_t at = line.find(separator);
        if (at == std::string_view::npos) {
            continue;
        }
        // For `"IOPlatformUUID" = "ABC"` the text after `= "` is `ABC"`, and the value runs up to
        // the next quote.
        const std::string_view value = line.substr(at + separator.size());
        if (value.empty()) {
            continue;
        }
        // A quote right away means an empty value `""`, which ends the search with "" rather than
        // trying later lines.
        if (value.front() == '"') {
            return {};
        }
        // Searching from 1 is safe because index 0 is not a quote; a line without a closing quote
        // is skipped.
        const std::size_t closing = value.find('"', 1);
        if (closing == std::string_view::npos) {
            continue;
        }
        return std::string(value.substr(0, closing));
    }
    return {};
}

std::vector<std::string> SystemInstallerRiskCollector::macAddresses() const {
    const auto interfaces = DeviceFacts::networkInterfaces();
    // When the interface list cannot be read, no addresses are reported.
    return interfaces ? macAddresses(*interfaces) : std::vector<std::string>{};
}

std::vector<std::string> SystemInstallerRiskCollector::macAddresses(
    const std::vector<DeviceFacts::NetworkInterface>& interfaces) {
    // The set drops duplicates across interfaces and sorts; with fixed-width lower-case hex, text
    // order matches byte order.
    std::set<std::string> addresses;
    for (const auto& interface : interfaces) {
        if (interface.loopback || !interface.hasAddress || !interface.linkLayer ||
            interface.linkLayerAddress.size() != 6) {
            continue;
        }
        // All-zero addresses such as 00:00:00:00:00:00 are skipped.
        if (interface.linkLayerAddress.find_first_not_of('\0') == std::string::npos) {
            continue;
        }
        addresses.insert(hexAddress(interface.linkLayerAddress));
    }
    return {addresses.begin(), addresses.end()};
}

std::string SystemInstallerRiskCollector::username() const {
    return username(environment_, [] { return DeviceFacts::loginUserName(); });
}

std::string SystemInstallerRiskCollector::username(const Environment& environment,
                                                   const std::function<std::string()>& loginName) {
    // An empty USER falls through to LOGNAME; with both absent or empty the login name is asked,
    // and an empty function gives "".
    for (const char* name : {"USER", "LOGNAME"}) {
        const auto found = environment.find(name);
        if (found != environment.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return loginName ? loginName() : std::string();
}

DetectedCI SystemInstallerRiskCollector::detectCI() const {
    return detectCI(environment_);
}

DetectedCI SystemInstallerRiskCollector::detectCI(const Environment& environment) {
    // Vendor markers win over the generic ones: GITHUB_ACTIONS=true with CI=true gives {true,
    // "github"}, CI=1 alone gives {true, ""}, and GITHUB_ACTIONS=false counts as unset.
    for (const auto& [variable, vendor] : ciTable) {
        if (markerSet(environment, variable)) {
            return {true, std::string(vendor)};
        }
    }
    for (const auto variable : genericCIMarkers) {
        if (markerSet(environment, variable)) {
            return {true, ""};
        }
    }
    return {false, ""};
}

RiskToolchain SystemInstallerRiskCollector::collectToolchain() const {
    static constexpr std::array<std::string_view, 4> tools{"codex", "node", "npm", "git"};
    std::array<bool, 4> present{};
    // The probes belong to this call: they carry its cancellation and all end before it returns.
    const StopToken token = currentStopToken();
    {
        // Each probe writes only its own slot, so the threads share no element; the jthreads join
        // as this block ends, so every write is done before present is read.
        std::vector<std::jthread> probes;
        probes.reserve(tools.size());
        for (std::size_t i = 0; i < tools.size(); ++i) {
            auto probe = [this, &present, i, token] {
                try {
                    // Makes the caller's stop token the ambient one on the probe's thread, so the
                    // probe sees the same cancellation as the call.
                    CancellationScope scope(token);
                    present[i] = toolPresent(tools[i]);
                } catch (...) {
                    present[i] = false;
                }
            };
            try {
                // The lambda is copied into the thread, so when no thread can start the same probe
                // still runs inline; the answer is unchanged, only slower.
                probes.emplace_back(probe);
            } catch (const std::system_error&) {
                // No thread to be had: probe on this one.
                probe();
            }
        }
    }
    RiskToolchain toolchain;
    toolchain.codexPresent = present[0];
    toolchain.nodePresent = present[1];
    toolchain.npmPresent = present[2];
    toolchain.gitPresent = present[3];
    return toolchain;
}

bool SystemInstallerRiskCollector::toolPresent(std::string_view tool) const {
    if (!runner_) {
        return false;
    }
    try {
        // No environment: the child inherits ours, so `which` searches the installer's PATH.
        const CommandResult result = runner_->run(std::string(whichPath), {std::string(tool)}, probeTimeout);
        // Present means the command succeeded and printed a non-blank path; success with blank
        // output still counts as absent.
        return result.ok() && !Unicode::trimWhitespaceAndNewlines(result.stdout).empty();
    } catch (...) {
        return false;
    }
}

}  // namespace kestrune
