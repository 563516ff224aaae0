#pragma once
#include <map>
#include <string>

namespace kestrune {

using Environment = std::map<std::string, std::string>;

// The process environment, read once at start-up and passed down; nothing calls setenv once threads exist.
namespace ProcessEnvironment {
Environment snapshot();
}  // namespace ProcessEnvironment

}  // namespace kestrune
