#include "RemoteConfig/RemoteConfigEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace kestrune {

SystemRemoteConfigEnvironment::SystemRemoteConfigEnvironment(Environment environment)
    : environment_(std::move(environment)) {}

std::optional<std::string> SystemRemoteConfigEnvironment::variable(std::string_view name) const {
    const auto found = environment_.find(std::string(name));
    if (found == environment_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string SystemRemoteConfigEnvironment::homeDirectory() const {
    if (const auto home = variable("HOME"); home && !home->empty()) {
        return *home;
    }
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/";
}

}  // namespace kestrune
