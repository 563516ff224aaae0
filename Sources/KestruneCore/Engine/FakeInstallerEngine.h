/*
 * Declares the scripted engine and the per-step outcome it reads from its script.
 */
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Domain/InstallStatus.h"
#include "Domain/InstallStep.h"
#include "Domain/WallClock.h"
#include "Engine/InstallerEngine.h"

namespace kestrune {

// The script of one step of the scripted engine.
struct FakeStepOutcome {
    // The status walk reports after the running event. failed stops the run only on a blocking
    // step.
    InstallStatus status = InstallStatus::succeeded;
    // When unset, walk uses defaultMessage for this status.
    std::optional<std::string> message;
    std::optional<std::string> redactedDetail;
    std::optional<double> progress;

    static FakeStepOutcome succeeded();
    static FakeStepOutcome failed(std::string message, std::optional<std::string> detail = std::nullopt);

    bool operator==(const FakeStepOutcome&) const = default;
};

// An engine that touches nothing: it walks a fixed plan and reports what its script says.
class FakeInstallerEngine final : public InstallerEngine {
public:
    FakeInstallerEngine(std::vector<InstallStep> plan, std::map<InstallStep, FakeStepOutcome> outcomes,
                        std::shared_ptr<const WallClock> clock, std::optional<std::chrono::nanoseconds> pace);

    InstallEventStream run(const AccountInput& input) const override;

    static std::string defaultMessage(InstallStep step, InstallStatus status);

private:
    void walk(const InstallEventSink& sink, bool hasRedeemCode) const;
    void emit(const InstallEventSink& sink, InstallStep step, InstallStatus status, std::string message,
              std::optional<double> progress = std::nullopt,
              std::optional<std::string> detail = std::nullopt) const;

    // May repeat or omit steps, and walk visits them in this order, not in installStepAllCases
    // order.
    std::vector<InstallStep> plan_;
    // Steps absent from the map succeed.
    std::map<InstallStep, FakeStepOutcome> outcomes_;
    // Stamps every event, so it must not be null: emit calls it for each event.
    std::shared_ptr<const WallClock> clock_;
    // The wait before each step's outcome; nullopt runs without waiting.
    std::optional<std::chrono::nanoseconds> pace_;
};

}  // namespace kestrune
