/*
 * Picks the shell that scripts are launched with when SHELL names none. On macOS it is always
 * /bin/zsh. Elsewhere it is the account's passwd shell if that is absolute and executable, else
 * /bin/bash, else /bin/sh. The executable test is a parameter, so the choice can be exercised
 * without touching real files.
 */
#include "Platform/DefaultShell.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrune::Platform {
namespace detail {

std::string chooseLoginShell(const std::optional<std::string>& accountShell,
                             const std::function<bool(const std::string&)>& isExecutable) {
    // A relative or vanished entry would make every script fail to launch; the next choice still works.
    if (accountShell && !accountShell->empty() && accountShell->front() == '/' &&
        isExecutable(*accountShell)) {
        return *accountShell;
    }
    if (isExecutable("/bin/bash")) {
        return "/bin/bash";
    }
    // /bin/sh is returned without any test, so a shell path always comes back.
    return "/bin/sh";
}

}  // namespace detail

namespace {

// Reads the passwd entry of the real user id, doubling the buffer on ERANGE while it is under 1
// MiB. From 4096 it goes 8192, 16384 and up to 1048576; ERANGE at that size gives nothing. On
// macOS nothing calls this function, hence the attribute.
[[maybe_unused]] std::optional<std::string> accountShell() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    while (true) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_shell == nullptr) {
            return std::nullopt;
        }
        return std::string(found->pw_shell);
    }
}

}  // namespace

std::string defaultLoginShell() {
#if defined(__APPLE__)
    return "/bin/zsh";
#else
    return detail::chooseLoginShell(accountShell(),
                                    [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
#endif
}

}  // namespace kestrune::Platform
