#pragma once
#include <cstdint>
// Some C libraries define `stdout`/`stderr` as macros; with <cstdio> always seen first, every unit spells the
// result's members the same way.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Support/ProcessEnvironment.h"  // Environment

namespace kestrune {

// What a child left behind when it ended on its own.
struct CommandResult {
    std::int32_t exitCode = 0;  // the exit status, or the signal number for a child ended by a signal
    std::string stdout;
    std::string stderr;

    bool ok() const { return exitCode == 0; }
    bool operator==(const CommandResult&) const = default;
};

// The run's time-out (seconds) expired before the child ended; the child's tree has been stopped.
class CommandTimeoutError : public std::exception {
public:
    explicit CommandTimeoutError(double timeout);
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const CommandTimeoutError& other) const { return timeout == other.timeout; }

    double timeout;

private:
    std::string description_;
};

// Every child process of the system starts here. Implementations are thread-safe.
class CommandRunner {
public:
    // Seconds a stopped run's processes get between SIGTERM and SIGKILL.
    static constexpr double defaultKillGrace = 3.0;
    // The same for an npm run that changes a global folder: on SIGTERM npm undoes its half-done change, and a
    // SIGKILL in the middle of that undo can leave the user with no working command at all.
    static constexpr double npmGlobalChangeKillGrace = 30.0;

    virtual ~CommandRunner() = default;

    // Runs `executable` (a file path, never searched in PATH) with `arguments`. An absent `environment`
    // inherits this process's environment; a present one is the child's whole environment. An absent
    // `currentDirectoryPath` keeps this process's working folder. `timeout` (seconds) counts from the launch.
    // A time-out or a stop gives the child's tree `killGrace` seconds to end after SIGTERM before SIGKILL
    // (none for a grace that is not positive, never for one beyond a century). With a grace longer than the
    // default each process is sent SIGTERM once: programs that clean up after it take a second one as "give
    // up now". Throws CommandTimeoutError, CancellationError (ambient stop token), or the launch error.
    virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                              const std::optional<Environment>& environment,
                              const std::optional<std::string>& currentDirectoryPath, double timeout,
                              double killGrace) const = 0;

    // With the default grace.
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<Environment>& environment,
                      const std::optional<std::string>& currentDirectoryPath, double timeout) const;
    // The short form: inherited environment and working folder.
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      double timeout) const;
};

}  // namespace kestrune
