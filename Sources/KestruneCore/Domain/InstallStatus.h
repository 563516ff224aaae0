#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace kestrune {

enum class InstallStatus { pending, running, succeeded, failed, skipped, cancelled };

inline constexpr std::array<InstallStatus, 6> installStatusAllCases = {
    InstallStatus::pending, InstallStatus::running, InstallStatus::succeeded,
    InstallStatus::failed,  InstallStatus::skipped, InstallStatus::cancelled,
};

// The case name, e.g. "succeeded".
std::string_view rawValue(InstallStatus status);
// Exact, case-sensitive match of a case name; no trimming.
std::optional<InstallStatus> installStatusFromRawValue(std::string_view text);

}  // namespace kestrune
