/*
 * Answers variable lookups from an environment map captured when the object is built, so later
 * changes to the process environment are not seen, and derives a home folder with fallbacks.
 */
#include "RemoteConfig/RemoteConfigEnvironment.h"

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
    // Reached when HOME is unset or empty; "/" is used only when the account lookup also yields
    // nothing.
    if (auto home = ProcessEnvironment::accountHomeDirectory()) {
        return *home;
    }
    return "/";
}

}  // namespace kestrune
