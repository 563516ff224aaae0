#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Support/BackgroundTasks.h"

extern char** environ;

namespace {

// Whatever the developer's shell exports must not steer an installer under test. CTest drops the known
// names; prefixes can only be dropped here, before any thread exists.
void dropSteeringVariables() {
    std::vector<std::string> names;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (name.rfind("KESTRUNE_", 0) == 0 || name.rfind("npm_config_", 0) == 0 ||
            name.rfind("NPM_CONFIG_", 0) == 0) {
            names.push_back(name);
        }
    }
    for (const auto& name : names) {
        unsetenv(name.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    dropSteeringVariables();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // A test that leaves a run behind must not let it outlive the libraries it uses.
    kestrune::BackgroundTasks::joinAll();
    curl_global_cleanup();
    return status;
}
