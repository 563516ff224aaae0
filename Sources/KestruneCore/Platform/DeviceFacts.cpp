/*
 * Gathers what the system reports about this machine and its user. Architecture tags are fixed at
 * compile time. The OS version comes from sysctl on macOS, or from /etc/os-release and uname
 * elsewhere. Locale, time zone offset, names, a hardware UUID read from files and the raw
 * interface list come from their own readers. No reader shares state with another, and none needs
 * a call order. Each one catches its failures and returns an empty string, zero or nothing. Text
 * taken from the system passes through Unicode::decodeLossy before it is returned.
 */
#include "Platform/DeviceFacts.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>

#if defined(__APPLE__)
#include <net/if_dl.h>
#include <sys/sysctl.h>
#else
#include <netpacket/packet.h>
#endif

#include "Support/FileSystem.h"
#include "Support/Unicode.h"

namespace kestrune::DeviceFacts {

namespace {

#if defined(__APPLE__)
// Two calls: the first only asks for the size and the second fills the buffer. The string is then
// cut to the size the second call reports, and trailing NUL bytes counted by the kernel are
// dropped.
std::string sysctlText(const char* name) {
    std::size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0 || size == 0) {
        return {};
    }
    std::string value(size, '\0');
    if (sysctlbyname(name, value.data(), &size, nullptr, 0) != 0) {
        return {};
    }
    value.resize(size);
    while (!value.empty() && value.back() == '\0') {
        value.pop_back();
    }
    return value;
}
#endif

// Kernel name, a space and the release; the space and release are left off when the release is
// empty.
std::string unameText() {
    struct utsname names {};
    if (uname(&names) != 0) {
        return {};
    }
    std::string text = names.sysname;
    if (names.release[0] != '\0') {
        text += ' ';
        text += names.release;
    }
    return Unicode::decodeLossy(text);
}

// The value part of an os-release assignment, read the way a POSIX shell would read it.
std::string unquoteShellValue(std::string_view value) {
    std::string result;
    // Single quotes keep every character literal. Inside double quotes a backslash escapes only $,
    // `, " and \. Outside quotes a backslash takes the next character as it stands, and a trailing
    // lone backslash stays. An unclosed quote runs to the end. For example "Foo \"X\" 1" gives Foo
    // "X" 1, and 'a\b' gives a\b.
    char quote = '\0';
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = '\0';
            } else {
                result += c;
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = '\0';
            } else if (c == '\\' && i + 1 < value.size() &&
                       std::string_view("$`\"\\").find(value[i + 1]) != std::string_view::npos) {
                result += value[++i];
            } else {
                result += c;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < value.size()) {
            result += value[++i];
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

// macOS builds report "x64" whatever the processor. An unknown target reads uname's machine name
// once, on first call, and keeps it for the process, so the returned view stays valid.
std::string_view architecture() {
#if defined(__APPLE__)
    return "x64";
#elif defined(__x86_64__)
    return "x64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "ia32";
#elif defined(__arm__)
    return "arm";
#else
    static const std::string machine = [] {
        struct utsname names {};
        return uname(&names) == 0 ? Unicode::decodeLossy(names.machine) : std::string();
    }();
    return machine;
#endif
}

// Unlike architecture(), an arm64 build on macOS reports "arm64" here.
std::string_view machineArchitecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    static const std::string machine = [] {
        struct utsname names {};
        return uname(&names) == 0 ? Unicode::decodeLossy(names.machine) : std::string();
    }();
    return machine;
#endif
}

std::string prettyNameFromOsRelease(std::string_view text) {
    static constexpr std::string_view key = "PRETTY_NAME=";
    std::string found;
    std::size_t start = 0;
    // The loop runs while start <= size, so a last line without a newline is still read. For "A\n"
    // the passes see "A" and then an empty line. The key must open the line after leading blanks,
    // so "PRETTY_NAME =" does not match.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.substr(0, key.size()) == key) {
            // A later assignment overrides an earlier one, as when the file is sourced.
            found = unquoteShellValue(line.substr(key.size()));
        }
        start = end + 1;
    }
    return Unicode::decodeLossy(found);
}

// On macOS an empty product version also falls back to uname. The outer catch turns any exception,
// decoding included, into an empty string.
std::string operatingSystemVersion() {
    try {
#if defined(__APPLE__)
        const std::string product = sysctlText("kern.osproductversion");
        const std::string build = sysctlText("kern.osversion");
        if (!product.empty()) {
            std::string text = "Version " + product;
            if (!build.empty()) {
                text += " (Build " + build + ")";
            }
            return text;
        }
#else
        try {
            std::string pretty = prettyNameFromOsRelease(FileSystem::readFile("/etc/os-release"));
            // A value of only blanks counts as absent; a value that is kept is returned untrimmed.
            if (!Unicode::trimWhitespaceAndNewlines(pretty).empty()) {
                return pretty;
            }
        } catch (const std::exception&) {
            // No os-release: the kernel's own words below.
        }
#endif
        return unameText();
    } catch (const std::exception&) {
        return {};
    }
}

std::string localeIdentifier() {
    try {
        // ICU derives its default from the process locale and LC_ALL / LC_MESSAGES / LANG, without the
        // code set, and calls the C locale "en_US_POSIX".
        const icu::Locale& locale = icu::Locale::getDefault();
        // A bogus default locale has no usable name, so the result is empty.
        if (locale.isBogus() || locale.getName() == nullptr) {
            return {};
        }
        return locale.getName();
    } catch (const std::exception&) {
        return {};
    }
}

int timeZoneOffsetMinutes(std::chrono::system_clock::time_point instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    // localtime_r alone may keep a time zone it read earlier.
    tzset();
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    // tm_gmtoff is in seconds east of UTC, and the integer division truncates toward zero: -12600
    // s gives -210, and 20700 s gives 345. If localtime_r fails, the result is 0, the same as UTC.
    return static_cast<int>(local.tm_gmtoff / 60);
}

std::string hostName() {
    char buffer[1025] = {};
    // Only size-1 bytes are offered, so the zeroed last byte always ends the string, even when a
    // long name is cut off without a terminator.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
        return {};
    }
    return Unicode::decodeLossy(buffer);
}

std::string loginUserName() {
    try {
        long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
        // Bounded by tries, not by size. Starting at 1024 bytes when sysconf gives no hint, the
        // eighth try uses 131072 bytes. An ERANGE there leaves the loop and gives an empty name. A
        // failed allocation is caught like any other exception.
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::unique_ptr<char[]> buffer(new char[size]);
            struct passwd entry {};
            struct passwd* result = nullptr;
            const int status = getpwuid_r(getuid(), &entry, buffer.get(), size, &result);
            if (status == ERANGE) {
                size *= 2;
                continue;
            }
            if (status != 0 || result == nullptr || result->pw_name == nullptr) {
                return {};
            }
            return Unicode::decodeLossy(result->pw_name);
        }
    } catch (const std::exception&) {
    }
    return {};
}

std::string hardwareUUIDFromFiles(const std::vector<std::string>& paths) {
    // The order of `paths` is the priority. A file holding only whitespace is passed over like one
    // that cannot be read.
    for (const auto& path : paths) {
        try {
            std::string value =
                Unicode::trimWhitespaceAndNewlines(Unicode::decodeLossy(FileSystem::readFile(path)));
            if (!value.empty()) {
                return value;
            }
        } catch (const std::exception&) {
            // Unreadable (the DMI file needs root) or absent: try the next source.
        }
    }
    return {};
}

std::string hardwareUUIDFromFiles() {
    return hardwareUUIDFromFiles({std::string(dmiProductUUIDPath), std::string(machineIdPath)});
}

std::optional<std::vector<NetworkInterface>> networkInterfaces() {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    // freeifaddrs runs on every return path, including when building the vector throws.
    std::unique_ptr<struct ifaddrs, void (*)(struct ifaddrs*)> guard(list, freeifaddrs);
    try {
        std::vector<NetworkInterface> interfaces;
        // Every record is kept, one per address, so an interface name can occur more than once.
        // Only link-layer records set linkLayer and the address bytes.
        for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            NetworkInterface interface;
            interface.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
            interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
            interface.hasAddress = entry->ifa_addr != nullptr;
            if (entry->ifa_addr != nullptr) {
#if defined(__APPLE__)
                if (entry->ifa_addr->sa_family == AF_LINK) {
                    const auto* link = reinterpret_cast<const struct sockaddr_dl*>(entry->ifa_addr);
                    interface.linkLayer = true;
                    interface.linkLayerAddress.assign(reinterpret_cast<const char*>(LLADDR(link)),
                                                      link->sdl_alen);
                }
#else
                if (entry->ifa_addr->sa_family == AF_PACKET) {
                    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
                    // sll_halen is capped at the size of the sll_addr array, so a larger length
                    // cannot copy past it.
                    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
                    interface.linkLayer = true;
                    interface.linkLayerAddress.assign(reinterpret_cast<const char*>(link->sll_addr), length);
                }
#endif
            }
            interfaces.push_back(std::move(interface));
        }
        return interfaces;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrune::DeviceFacts
