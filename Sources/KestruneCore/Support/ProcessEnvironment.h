#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

using Environment = std::map<std::string, std::string>;

// The process environment, read once at start-up and passed down; nothing calls setenv once threads exist.
namespace ProcessEnvironment {
Environment snapshot();
// The home folder the password database names for this process's user, or nothing when it names none.
std::optional<std::string> accountHomeDirectory();
// The value of `name`, or nothing when the environment does not hold it.
std::optional<std::string> variable(const Environment& environment, std::string_view name);
}  // namespace ProcessEnvironment

}  // namespace kestrune
