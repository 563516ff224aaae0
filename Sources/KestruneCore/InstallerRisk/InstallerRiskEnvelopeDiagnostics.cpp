/*
 * Turns one envelope record into its log line. A built record lists the site, the installer
 * version, the nonce length, the timestamp and the sealed length in decimal, and the two skip
 * outcomes use fixed text.
 */
#include "InstallerRisk/InstallerRiskEnvelopeDiagnostics.h"

#include <charconv>

namespace kestrune {

namespace {

std::string decimal(std::int64_t value) {
    // Twenty-four characters hold any int64 in decimal, which needs at most 20 with the sign.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

}  // namespace

std::string InstallerRiskEnvelopeDiagnostics::format() const {
    switch (outcome) {
        case InstallerRiskEnvelopeOutcome::built:
            return std::string(detail::kRiskEnvelopeBuiltPrefix) + siteID + ", ver=" + installerVersion +
                   ", nonce_len=" + decimal(nonceLength) + ", ts=" + decimal(timestampUnixSeconds) +
                   ", sealed_len=" + decimal(sealedLength) + ")";
        case InstallerRiskEnvelopeOutcome::skippedNoPublicKey:
            return std::string(detail::kRiskEnvelopeSkippedNoPublicKey);
        case InstallerRiskEnvelopeOutcome::skippedBuildError:
            return std::string(detail::kRiskEnvelopeSkippedBuildError);
    }
    // This line is reached only for an outcome outside the enum's three values, and it logs as a
    // build error.
    return std::string(detail::kRiskEnvelopeSkippedBuildError);
}

}  // namespace kestrune
