/*
 * Copies the process environment into a name-to-value map once, answers variable lookups from that
 * copy, and reads the effective user's home directory from the password database.
 */
#include "Support/ProcessEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <string_view>
#include <vector>

extern char** environ;

namespace kestrune::ProcessEnvironment {

Environment snapshot() {
    Environment environment;
    // `environ` may itself be null. Entries with no '=' or with an empty name are skipped, and
    // `emplace` never overwrites, so a later duplicate is ignored.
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

std::optional<std::string> accountHomeDirectory() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // If the entry does not fit the fixed 16384-byte buffer, `getpwuid_r` fails and the result is
    // nothing. An empty home path also counts as none.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> variable(const Environment& environment, std::string_view name) {
    const auto found = environment.find(std::string(name));
    if (found == environment.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace kestrune::ProcessEnvironment
