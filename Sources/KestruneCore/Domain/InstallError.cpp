/*
 * Builds the two kinds of installation error and composes each one's description once, at
 * construction, so what() returns stable text.
 */
#include "Domain/InstallError.h"

#include <utility>

namespace kestrune {

InstallError::InstallError(Kind kind, std::optional<InstallStep> step, std::string message)
    : kind_(kind), step_(step), message_(std::move(message)) {
    if (kind_ == Kind::cancelled) {
        description_ = "install cancelled";
    } else {
        description_ = "step ";
        // stepFailed always passes a step, and cancelled never reaches this branch, so step_ holds
        // a value here.
        description_ += rawValue(*step_);
        description_ += " failed: ";
        description_ += message_;
    }
}

InstallError InstallError::stepFailed(InstallStep step, std::string message) {
    return InstallError(Kind::stepFailed, step, std::move(message));
}

InstallError InstallError::cancelled() {
    return InstallError(Kind::cancelled, std::nullopt, {});
}

// description_ is left out because it follows from the other three fields.
bool InstallError::operator==(const InstallError& other) const {
    return kind_ == other.kind_ && step_ == other.step_ && message_ == other.message_;
}

}  // namespace kestrune
