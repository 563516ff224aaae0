/*
 * Gives GoogleTest readable failure output for the Node.js installer's runtime and outcome
 * records. GoogleTest finds these PrintTo overloads by argument-dependent lookup because they sit
 * in the records' namespace.
 */
#pragma once
#include <ostream>

#include "Installers/SystemNodeInstallOutcome.h"
#include "Installers/SystemNodeRuntime.h"

// Readable failure messages for the Node.js installer's records.
namespace kestrune {

inline void PrintTo(const SystemNodeRuntime& runtime, std::ostream* out) {
    *out << "{node \"" << runtime.nodePath << "\", npm \"" << runtime.npmPath << "\", version \"" << runtime.version
         << "\"}";
}

inline void PrintTo(const SystemNodeInstallOutcome& outcome, std::ostream* out) {
    *out << "{runtime ";
    // Every absent optional prints as none rather than being left out, so each field of the
    // outcome always shows in the message.
    if (outcome.runtime) {
        PrintTo(*outcome.runtime, out);
    } else {
        *out << "none";
    }
    *out << ", usedExisting " << (outcome.usedExisting ? "true" : "false") << ", downloadedFrom "
         << outcome.downloadedFrom.value_or("none") << ", error \"" << outcome.error.value_or("none") << "\"}";
}

}  // namespace kestrune
