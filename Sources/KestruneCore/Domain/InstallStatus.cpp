/*
 * Maps each of the six installation statuses to its case name and back.
 */
#include "Domain/InstallStatus.h"

namespace kestrune {

std::string_view rawValue(InstallStatus status) {
    switch (status) {
        case InstallStatus::pending:
            return "pending";
        case InstallStatus::running:
            return "running";
        case InstallStatus::succeeded:
            return "succeeded";
        case InstallStatus::failed:
            return "failed";
        case InstallStatus::skipped:
            return "skipped";
        case InstallStatus::cancelled:
            return "cancelled";
    }
    // Only a value outside the six enumerators gets here. It yields an empty view, which matches
    // no case name.
    return {};
}

std::optional<InstallStatus> installStatusFromRawValue(std::string_view text) {
    for (const auto status : installStatusAllCases) {
        if (rawValue(status) == text) {
            return status;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune
