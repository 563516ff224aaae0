#pragma once
#include <exception>
#include <optional>
#include <string>

#include "Domain/InstallStep.h"

namespace kestrune {

// How an installation stream ends in error: a step failed, or the run was cancelled.
class InstallError : public std::exception {
public:
    enum class Kind { stepFailed, cancelled };

    static InstallError stepFailed(InstallStep step, std::string message);
    static InstallError cancelled();

    Kind kind() const { return kind_; }
    std::optional<InstallStep> step() const { return step_; }  // present only for stepFailed
    const std::string& message() const { return message_; }    // empty for cancelled
    // "step <raw value> failed: <message>" or "install cancelled".
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const InstallError& other) const;

private:
    InstallError(Kind kind, std::optional<InstallStep> step, std::string message);

    Kind kind_;
    std::optional<InstallStep> step_;
    std::string message_;
    std::string description_;
};

}  // namespace kestrune
