#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Installers/CommandRunner.h"

namespace kestrune::testing {

// A scripted CommandRunner. Each rule matches calls (by executable and script, or by any predicate) and
// answers them with its queued responses in order; the last response repeats. The first rule that matches
// wins, so register specific rules before general ones. A call no rule matches fails the test and throws.
// Every call is recorded. Safe to call from several threads at once.
//
//     FakeCommandRunner runner;
//     runner.whenScriptContains("/bin/zsh", "command -v node").thenReturn(1).thenReturn(0, "/x/node\n");
//     runner.whenScript("/usr/bin/which", "git").thenThrow(CommandTimeoutError(5));
class FakeCommandRunner final : public CommandRunner {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::optional<Environment> environment;
        std::optional<std::string> currentDirectoryPath;
        double timeout = 0;
        double killGrace = CommandRunner::defaultKillGrace;

        // The last argument, "" without arguments: SCRIPT in "/bin/sh -c SCRIPT" or "zsh -ilc SCRIPT".
        std::string script() const { return arguments.empty() ? std::string() : arguments.back(); }
    };
    using Predicate = std::function<bool(const Call&)>;
    using Action = std::function<CommandResult(const Call&)>;

    class Rule {
    public:
        Rule& thenReturn(CommandResult result);
        Rule& thenReturn(std::int32_t exitCode, std::string stdoutText = {}, std::string stderrText = {});
        template <class Error>
        Rule& thenThrow(Error error) {
            return thenRespond([error](const Call&) -> CommandResult { throw error; });
        }
        // Computes the answer (may throw, may write files the code under test then finds).
        Rule& thenRespond(Action action);
        // Sleeps first; a stop of the caller's ambient token ends the sleep with CancellationError.
        Rule& thenReturnAfter(std::chrono::milliseconds delay, CommandResult result);
        // Behaves like a command that never ends: CancellationError once the caller's ambient token stops,
        // CommandTimeoutError with the call's time-out once that has passed.
        Rule& thenHang();

        std::size_t callCount() const;  // calls this rule has answered

    private:
        friend class FakeCommandRunner;
        Rule(std::mutex& mutex, std::string description, Predicate predicate);

        std::mutex* mutex_;
        std::string description_;
        Predicate predicate_;
        std::vector<Action> responses_;
        std::size_t answered_ = 0;
    };

    // The last argument equals `script` exactly.
    Rule& whenScript(std::string executable, std::string script);
    // The last argument contains `fragment` (e.g. the script after a login shell's prelude).
    Rule& whenScriptContains(std::string executable, std::string fragment);
    Rule& when(std::string description, Predicate predicate);

    using CommandRunner::run;
    // Like the real runner, a caller whose ambient token is already stopped gets CancellationError and
    // nothing is recorded.
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      const std::optional<Environment>& environment,
                      const std::optional<std::string>& currentDirectoryPath, double timeout,
                      double killGrace) const override;

    std::vector<Call> calls() const;
    std::vector<std::string> scripts() const;  // script() of every call, in order

    static std::string describe(const Call& call);

private:
    mutable std::mutex mutex_;
    mutable std::deque<Rule> rules_;  // a deque keeps the references handed out valid
    mutable std::vector<Call> calls_;
};

}  // namespace kestrune::testing
