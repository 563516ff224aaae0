/*
 * Runs a scripted installation on a background task. run copies the engine and hands walk to the
 * background; walk goes through the plan step by step and reports each step through emit.
 * defaultMessage supplies any step text the script leaves out. A cancellation, or a blocking step
 * scripted to fail, ends the walk by throwing InstallError; otherwise a final complete event
 * follows the plan.
 */
#include "Engine/FakeInstallerEngine.h"

#include <utility>

#include "Support/Cancellation.h"

namespace kestrune {

namespace {
constexpr const char* kCancelledBeforeStep = "安装已取消";
constexpr const char* kCancelledPrefix = "已取消";
constexpr const char* kCancelledDuringPause = "已取消";
}  // namespace

// Leaves the message unset, so walk uses defaultMessage for it.
FakeStepOutcome FakeStepOutcome::succeeded() {
    return FakeStepOutcome{};
}

FakeStepOutcome FakeStepOutcome::failed(std::string message, std::optional<std::string> detail) {
    return FakeStepOutcome{InstallStatus::failed, std::move(message), std::move(detail), std::nullopt};
}

FakeInstallerEngine::FakeInstallerEngine(std::vector<InstallStep> plan,
                                         std::map<InstallStep, FakeStepOutcome> outcomes,
                                         std::shared_ptr<const WallClock> clock,
                                         std::optional<std::chrono::nanoseconds> pace)
    : plan_(std::move(plan)), outcomes_(std::move(outcomes)), clock_(std::move(clock)), pace_(pace) {}

// For example, checkNode with running gives "正在检查 Node.js…", and pending gives the title alone.
std::string FakeInstallerEngine::defaultMessage(InstallStep step, InstallStatus status) {
    const std::string name(displayName(step));
    switch (status) {
        case InstallStatus::pending:
            return name;
        case InstallStatus::running:
            return "正在" + name + "…";
        case InstallStatus::succeeded:
            return name + "完成";
        case InstallStatus::failed:
            return name + "失败";
        case InstallStatus::skipped:
            return "已跳过" + name;
        case InstallStatus::cancelled:
            return kCancelledPrefix + name;
    }
    return name;
}

InstallEventStream FakeInstallerEngine::run(const AccountInput& input) const {
    auto pipe = InstallEventPipe::make();
    // Read now, so the background walk needs neither the input nor its redeem code afterwards.
    const bool hasRedeemCode = input.hasRedeemCode();
    // The run holds its own copy of the engine's fixed fields, so the engine may go away meanwhile.
    auto self = std::make_shared<FakeInstallerEngine>(*this);
    runInstallationInBackground(
        pipe.sink, [self, hasRedeemCode](const InstallEventSink& sink) { self->walk(sink, hasRedeemCode); });
    return std::move(pipe.stream);
}

void FakeInstallerEngine::emit(const InstallEventSink& sink, InstallStep step, InstallStatus status,
                               std::string message, std::optional<double> progress,
                               std::optional<std::string> detail) const {
    sink.yield(InstallEvent{step, status, std::move(message), progress, std::move(detail), clock_->now()});
}

// A complete entry in the plan is skipped, and complete is emitted once at the end even when the
// plan leaves it out. Cancellation is checked before each step. A redeemCode step with no code is
// reported as skipped without running.
void FakeInstallerEngine::walk(const InstallEventSink& sink, bool hasRedeemCode) const {
    for (const auto step : plan_) {
        if (step == InstallStep::complete) {
            continue;
        }
        if (isCancelled()) {
            emit(sink, step, InstallStatus::cancelled, kCancelledBeforeStep);
            throw InstallError::cancelled();
        }
        if (step == InstallStep::redeemCode && !hasRedeemCode) {
            emit(sink, step, InstallStatus::skipped, defaultMessage(step, InstallStatus::skipped));
            continue;
        }
        emit(sink, step, InstallStatus::running, defaultMessage(step, InstallStatus::running));
        // A pace makes each step wait. If sleepFor returns false, the step gets a cancelled event
        // and the run ends as cancelled.
        if (pace_ && !sleepFor(*pace_)) {
            emit(sink, step, InstallStatus::cancelled, kCancelledDuringPause);
            throw InstallError::cancelled();
        }
        const auto found = outcomes_.find(step);
        const FakeStepOutcome outcome =
            found == outcomes_.end() ? FakeStepOutcome::succeeded() : found->second;
        // An unscripted step succeeds with its default text, and a scripted message wins over
        // defaultMessage.
        const std::string message = outcome.message.value_or(defaultMessage(step, outcome.status));
        emit(sink, step, outcome.status, message, outcome.progress, outcome.redactedDetail);
        // A failure on a non-blocking step, such as installCodexDesktop, is reported, but the walk
        // goes on to the next step.
        if (outcome.status == InstallStatus::failed && isBlocking(step)) {
            throw InstallError::stepFailed(step, message);
        }
    }
    emit(sink, InstallStep::complete, InstallStatus::succeeded,
         defaultMessage(InstallStep::complete, InstallStatus::succeeded));
}

}  // namespace kestrune
