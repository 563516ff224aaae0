#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

// The fourteen steps of one installation; the declaration order is the pipeline order and the order of
// every list of steps.
enum class InstallStep {
    loadRemoteConfig,
    checkSystem,
    authenticateAccount,
    redeemCode,
    getOrCreateAPIKey,
    checkNode,
    installNode,
    checkNPM,
    installCodexCLI,
    writeAuthJSON,
    writeConfigTOML,
    runDiagnostics,
    installCodexDesktop,
    complete,
};

inline constexpr std::array<InstallStep, 14> installStepAllCases = {
    InstallStep::loadRemoteConfig,    InstallStep::checkSystem,       InstallStep::authenticateAccount,
    InstallStep::redeemCode,          InstallStep::getOrCreateAPIKey, InstallStep::checkNode,
    InstallStep::installNode,         InstallStep::checkNPM,          InstallStep::installCodexCLI,
    InstallStep::writeAuthJSON,       InstallStep::writeConfigTOML,   InstallStep::runDiagnostics,
    InstallStep::installCodexDesktop, InstallStep::complete,
};

// The case name, e.g. "checkNode".
std::string_view rawValue(InstallStep step);
// Exact, case-sensitive match of a case name; no trimming.
std::optional<InstallStep> installStepFromRawValue(std::string_view text);
// The Chinese title the screens and the log show.
std::string_view displayName(InstallStep step);
// Only blocking steps can name the failed step of a run.
bool isBlocking(InstallStep step);
bool isOptional(InstallStep step);

}  // namespace kestrune
