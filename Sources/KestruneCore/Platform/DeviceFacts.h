#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the operating system says about this machine and its user. Each reader falls back on an empty
// value instead of failing: a fact that cannot be read is simply not known.
namespace kestrune::DeviceFacts {

#if defined(__APPLE__)
inline constexpr std::string_view osFamily = "macos";
#else
inline constexpr std::string_view osFamily = "linux";
#endif

// The installer's own stack: operating-system family and UI toolkit.
#if defined(__APPLE__)
inline constexpr std::string_view clientStack = "macos-qt";
#else
inline constexpr std::string_view clientStack = "linux-qt";
#endif

// Where the hardware UUID comes from: the I/O registry tool on macOS, files elsewhere.
#if defined(__APPLE__)
inline constexpr bool hardwareUUIDFromIoreg = true;
#else
inline constexpr bool hardwareUUIDFromIoreg = false;
#endif

inline constexpr std::string_view dmiProductUUIDPath = "/sys/class/dmi/id/product_uuid";
inline constexpr std::string_view machineIdPath = "/etc/machine-id";

// The architecture tag of the build ("x64" on x86-64; macOS always reports "x64").
std::string_view architecture();
// The architecture as the compiler names it ("x86_64", "arm64"), for the debug report.
std::string_view machineArchitecture();

// A human-readable operating-system version: PRETTY_NAME of /etc/os-release, else the kernel's name and
// release; on macOS "Version <product version> (Build <build>)".
std::string operatingSystemVersion();
// PRETTY_NAME of an os-release text with its shell quoting removed; empty when absent.
std::string prettyNameFromOsRelease(std::string_view text);

// The identifier of the user's current locale, e.g. "zh_CN" ("en_US_POSIX" for the C locale).
std::string localeIdentifier();

// Minutes east of UTC of the current time zone at `instant` (daylight saving time counts), truncated
// toward zero.
int timeZoneOffsetMinutes(std::chrono::system_clock::time_point instant);

std::string hostName();
// The account name of the process's user from the password database; empty when unknown.
std::string loginUserName();

// The first of `paths` that can be read and is not blank, trimmed; empty when none is.
std::string hardwareUUIDFromFiles(const std::vector<std::string>& paths);
// The DMI product UUID when readable (it usually needs root), else the machine id.
std::string hardwareUUIDFromFiles();

// One entry of the C library's interface list, reduced to what the address rules look at.
struct NetworkInterface {
    std::string name;
    bool loopback = false;
    bool hasAddress = false;
    bool linkLayer = false;        // the address is of the link-layer family
    std::string linkLayerAddress;  // the raw address bytes, as long as the record says

    bool operator==(const NetworkInterface&) const = default;
};

// The interface list in the C library's order; nothing when the list cannot be had.
std::optional<std::vector<NetworkInterface>> networkInterfaces();

}  // namespace kestrune::DeviceFacts
