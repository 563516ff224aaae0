/*
 * Builds the time-out error's message and gives the two shorter run overloads, which forward to
 * the full virtual run with defaultKillGrace; the shortest also passes no environment and no
 * working folder, so the child inherits both.
 */
#include "Installers/CommandRunner.h"

#include <charconv>

namespace kestrune {

namespace {

std::string describeTimeout(double timeout) {
    char digits[64];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, timeout);
    // A failed conversion prints "?", so building the message never throws.
    std::string number = ec == std::errc() ? std::string(digits, end) : std::string("?");
    // Shortest round-trip form; keep a visible fraction so 1.0 does not read as an integer.
    if (number.find_first_of(".eEn") == std::string::npos) {
        // The 'n' catches "inf" and "nan", so 2 becomes "2.0", while 1.5, 1e+20 and inf stay as
        // printed.
        number += ".0";
    }
    return "CommandTimeoutError(timeout: " + number + ")";
}

}  // namespace

CommandTimeoutError::CommandTimeoutError(double timeout)
    : timeout(timeout), description_(describeTimeout(timeout)) {}

CommandResult CommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                 const std::optional<Environment>& environment,
                                 const std::optional<std::string>& currentDirectoryPath,
                                 double timeout) const {
    return run(executable, arguments, environment, currentDirectoryPath, timeout, defaultKillGrace);
}

CommandResult CommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                 double timeout) const {
    return run(executable, arguments, std::nullopt, std::nullopt, timeout, defaultKillGrace);
}

}  // namespace kestrune
