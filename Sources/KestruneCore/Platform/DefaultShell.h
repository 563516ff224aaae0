#pragma once
#include <functional>
#include <optional>
#include <string>

namespace kestrune::Platform {

// The login shell used when SHELL names none: "/bin/zsh" on macOS; elsewhere the account's shell from the
// passwd database, else /bin/bash, else /bin/sh. Installer scripts and the shell profile fall back to the
// same path, so both always agree on which shell's files matter.
std::string defaultLoginShell();

namespace detail {
// The non-macOS choice, given the account's shell and a test for an executable file.
std::string chooseLoginShell(const std::optional<std::string>& accountShell,
                             const std::function<bool(const std::string&)>& isExecutable);
}  // namespace detail

}  // namespace kestrune::Platform
