#include "Support/FakeCommandRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <utility>

#include "Support/Cancellation.h"

namespace kestrune::testing {

FakeCommandRunner::Rule::Rule(std::mutex& mutex, std::string description, Predicate predicate)
    : mutex_(&mutex), description_(std::move(description)), predicate_(std::move(predicate)) {}

FakeCommandRunner::Rule& FakeCommandRunner::Rule::thenReturn(CommandResult result) {
    return thenRespond([result = std::move(result)](const Call&) { return result; });
}

FakeCommandRunner::Rule& FakeCommandRunner::Rule::thenReturn(std::int32_t exitCode, std::string stdoutText,
                                                             std::string stderrText) {
    return thenReturn(CommandResult{exitCode, std::move(stdoutText), std::move(stderrText)});
}

FakeCommandRunner::Rule& FakeCommandRunner::Rule::thenRespond(Action action) {
    std::lock_guard lock(*mutex_);
    responses_.push_back(std::move(action));
    return *this;
}

FakeCommandRunner::Rule& FakeCommandRunner::Rule::thenReturnAfter(std::chrono::milliseconds delay,
                                                                  CommandResult result) {
    return thenRespond([delay, result = std::move(result)](const Call&) {
        if (!sleepFor(delay)) {
            throw CancellationError();
        }
        return result;
    });
}

FakeCommandRunner::Rule& FakeCommandRunner::Rule::thenHang() {
    return thenRespond([](const Call& call) -> CommandResult {
        const auto token = currentStopToken();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        const auto limit = std::chrono::duration<double>(call.timeout > 0 ? call.timeout : 0.0);
        never.wait_for(lock, token, limit, [] { return false; });
        if (token.stop_requested()) {
            throw CancellationError();
        }
        throw CommandTimeoutError(call.timeout);
    });
}

std::size_t FakeCommandRunner::Rule::callCount() const {
    std::lock_guard lock(*mutex_);
    return answered_;
}

FakeCommandRunner::Rule& FakeCommandRunner::whenScript(std::string executable, std::string script) {
    std::string description = executable + " with script \"" + script + "\"";
    return when(std::move(description),
                [executable = std::move(executable), script = std::move(script)](const Call& call) {
                    return call.executable == executable && call.script() == script;
                });
}

FakeCommandRunner::Rule& FakeCommandRunner::whenScriptContains(std::string executable, std::string fragment) {
    std::string description = executable + " with a script containing \"" + fragment + "\"";
    return when(std::move(description),
                [executable = std::move(executable), fragment = std::move(fragment)](const Call& call) {
                    return call.executable == executable && call.script().find(fragment) != std::string::npos;
                });
}

FakeCommandRunner::Rule& FakeCommandRunner::when(std::string description, Predicate predicate) {
    std::lock_guard lock(mutex_);
    return rules_.emplace_back(Rule(mutex_, std::move(description), std::move(predicate)));
}

CommandResult FakeCommandRunner::run(const std::string& executable, const std::vector<std::string>& arguments,
                                     const std::optional<Environment>& environment,
                                     const std::optional<std::string>& currentDirectoryPath, double timeout,
                                     double killGrace) const {
    checkCancellation();
    Call call{executable, arguments, environment, currentDirectoryPath, timeout, killGrace};
    Action action;
    std::string failure;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        for (auto& rule : rules_) {
            if (!rule.predicate_(call)) {
                continue;
            }
            if (rule.responses_.empty()) {
                failure = "FakeCommandRunner: the rule for " + rule.description_ +
                          " has no response; called as " + describe(call);
            } else {
                action = rule.responses_[std::min(rule.answered_, rule.responses_.size() - 1)];
                ++rule.answered_;
            }
            break;
        }
        if (!action && failure.empty()) {
            failure = "FakeCommandRunner: no scripted response for " + describe(call);
        }
    }
    if (!action) {
        ADD_FAILURE() << failure;
        throw std::logic_error(failure);
    }
    return action(call);
}

std::vector<FakeCommandRunner::Call> FakeCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeCommandRunner::scripts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> scripts;
    scripts.reserve(calls_.size());
    for (const auto& call : calls_) {
        scripts.push_back(call.script());
    }
    return scripts;
}

std::string FakeCommandRunner::describe(const Call& call) {
    std::string text = call.executable;
    for (const auto& argument : call.arguments) {
        text += " '" + argument + "'";
    }
    return text;
}

}  // namespace kestrune::testing
