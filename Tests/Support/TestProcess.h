#pragma once

namespace kestrune::testing {

// What every test main does before any thread exists: drops the KESTRUNE_* and npm_config_* variables of
// the developer's shell (CTest drops the known names; prefixes can only be dropped here) and initialises
// libcurl.
void prepareTestProcess();
// Joins work a test left behind, so no run outlives the libraries it uses, then cleans up libcurl.
void finishTestProcess();

}  // namespace kestrune::testing
