#pragma once
#include <string>

#include "Diagnostics/DiagnosticsModels.h"

namespace kestrune {

namespace AuthStateReader {

// Sums up Codex's auth.json with exactly one AuthStateCodes code; never throws. The full key is handed out
// only with `includeSecret`.
AuthState readAuthState(const std::string& path, bool includeSecret);

}  // namespace AuthStateReader

}  // namespace kestrune
