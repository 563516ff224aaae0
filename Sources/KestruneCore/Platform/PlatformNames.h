#pragma once
#include <string_view>

namespace kestrune::PlatformNames {

// The operating system's name as the user knows it, for messages that name the platform they run on.
constexpr std::string_view desktopPlatformName() {
#if defined(__APPLE__)
    return "macOS";
#elif defined(__linux__)
    return "Linux";
#else
    return "当前系统";
#endif
}

}  // namespace kestrune::PlatformNames
