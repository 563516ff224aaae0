#include "Support/ProcessEnvironment.h"

#include <string_view>

extern char** environ;

namespace kestrune::ProcessEnvironment {

Environment snapshot() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        // The first definition wins, as getenv sees it.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

}  // namespace kestrune::ProcessEnvironment
