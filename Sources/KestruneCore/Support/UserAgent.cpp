/*
 * Builds the version and product texts from the build's Info values. textsFor derives all four
 * texts from two optional inputs. processTexts feeds it the build settings once and keeps the
 * result in a function-local static, and the four accessors return references into that static for
 * the rest of the process.
 */
#include "Support/UserAgent.h"

#include "KestruneBuildSettings.h"
#include "Support/Unicode.h"

namespace kestrune::UserAgent {

namespace {

// A missing value and one that trims to nothing both give nullopt, so textsFor applies its
// fallbacks to them alike.
std::optional<std::string> infoText(const std::optional<std::string_view>& raw) {
    if (!raw) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(*raw);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

const Texts& processTexts() {
    // A function-local static is initialised exactly once even when first reads race.
    static const Texts texts =
        textsFor(BuildSettings::bundleShortVersionString, BuildSettings::buildDisplayVersion);
    return texts;
}

}  // namespace

Texts textsFor(const std::optional<std::string_view>& bundleShortVersionString,
               const std::optional<std::string_view>& buildDisplayVersion) {
    Texts texts;
    // version must be set before displayVersion, which falls back to it. For example, " 2.3\n"
    // with no display version gives version "2.3", displayVersion "2.3", product "Kestrune/2.3"
    // and remoteConfig "Kestrune/2.3 remote-config".
    texts.version = infoText(bundleShortVersionString).value_or("1.0.0");
    texts.displayVersion = infoText(buildDisplayVersion).value_or(texts.version);
    texts.product = "Kestrune/" + texts.version;
    texts.remoteConfig = texts.product + " remote-config";
    return texts;
}

const std::string& version() {
    return processTexts().version;
}

const std::string& displayVersion() {
    return processTexts().displayVersion;
}

const std::string& product() {
    return processTexts().product;
}

const std::string& remoteConfig() {
    return processTexts().remoteConfig;
}

}  // namespace kestrune::UserAgent
