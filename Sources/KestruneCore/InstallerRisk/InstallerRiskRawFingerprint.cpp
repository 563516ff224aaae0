/*
 * Turns the four groups of device facts into JSON objects for the risk payload. Each group's
 * json() builds one object from the fixed key table below, so the wire names live only in the keys
 * namespace. The payload writer nests these objects under its own keys and sorts members when
 * writing, so the member order given here does not reach the output.
 */
#include "InstallerRisk/InstallerRiskRawFingerprint.h"

#include <string_view>
#include <utility>

namespace kestrune {

namespace {

namespace keys {
// These are the key names the account service reads; changing one changes what the service
// receives.
inline constexpr std::string_view osFamily = "os_family";
inline constexpr std::string_view osVersion = "os_version";
inline constexpr std::string_view arch = "arch";
inline constexpr std::string_view locale = "locale";
inline constexpr std::string_view tzOffsetMin = "tz_offset_min";

inline constexpr std::string_view machineId = "machine_id";
inline constexpr std::string_view macAddrs = "mac_addrs";
inline constexpr std::string_view volumeSerial = "volume_serial";
inline constexpr std::string_view hostname = "hostname";
inline constexpr std::string_view username = "username";

inline constexpr std::string_view isVM = "is_vm";
inline constexpr std::string_view vmVendor = "vm_vendor";
inline constexpr std::string_view isContainer = "is_container";
inline constexpr std::string_view isCI = "is_ci";
inline constexpr std::string_view ciVendor = "ci_vendor";
inline constexpr std::string_view headless = "headless";

inline constexpr std::string_view codexPresent = "codex_present";
inline constexpr std::string_view codexVersion = "codex_version";
inline constexpr std::string_view nodePresent = "node_present";
inline constexpr std::string_view nodeVersion = "node_version";
inline constexpr std::string_view npmPresent = "npm_present";
inline constexpr std::string_view gitPresent = "git_present";
}  // namespace keys

// Copies the view into the std::string key that the object's member type needs.
JSONValue::Object::value_type member(std::string_view key, JSONValue value) {
    return {std::string(key), std::move(value)};
}

}  // namespace

// tz_offset_min goes out as a JSON integer, for example 480 for a zone eight hours east of UTC.
JSONValue RiskPlatform::json() const {
    return JSONValue::object({
        member(keys::osFamily, JSONValue::string(osFamily)),
        member(keys::osVersion, JSONValue::string(osVersion)),
        member(keys::arch, JSONValue::string(arch)),
        member(keys::locale, JSONValue::string(locale)),
        member(keys::tzOffsetMin, JSONValue::integer(tzOffsetMin)),
    });
}

JSONValue RiskDevice::json() const {
    JSONValue::Array addresses;
    // MAC addresses keep the collector's order, and an empty list still writes "mac_addrs": []
    // instead of dropping the key.
    addresses.reserve(macAddrs.size());
    for (const auto& address : macAddrs) {
        addresses.push_back(JSONValue::string(address));
    }
    return JSONValue::object({
        member(keys::machineId, JSONValue::string(machineId)),
        member(keys::macAddrs, JSONValue::array(std::move(addresses))),
        member(keys::volumeSerial, JSONValue::string(volumeSerial)),
        member(keys::hostname, JSONValue::string(hostname)),
        member(keys::username, JSONValue::string(username)),
    });
}

// Facts that could not be read still appear, as false or an empty string, so every key is always
// present.
JSONValue RiskEnvironment::json() const {
    return JSONValue::object({
        member(keys::isVM, JSONValue::boolean(isVM)),
        member(keys::vmVendor, JSONValue::string(vmVendor)),
        member(keys::isContainer, JSONValue::boolean(isContainer)),
        member(keys::isCI, JSONValue::boolean(isCI)),
        member(keys::ciVendor, JSONValue::string(ciVendor)),
        member(keys::headless, JSONValue::boolean(headless)),
    });
}

// Presence flags and version strings are separate members, so a tool that is present but has no
// known version shows true beside an empty string.
JSONValue RiskToolchain::json() const {
    return JSONValue::object({
        member(keys::codexPresent, JSONValue::boolean(codexPresent)),
        member(keys::codexVersion, JSONValue::string(codexVersion)),
        member(keys::nodePresent, JSONValue::boolean(nodePresent)),
        member(keys::nodeVersion, JSONValue::string(nodeVersion)),
        member(keys::npmPresent, JSONValue::boolean(npmPresent)),
        member(keys::gitPresent, JSONValue::boolean(gitPresent)),
    });
}

}  // namespace kestrune
