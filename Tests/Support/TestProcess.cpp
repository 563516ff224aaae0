/*
 * Brackets a test run. prepareTestProcess strips steering variables by prefix and initialises
 * libcurl. finishTestProcess joins leftover background tasks before cleaning libcurl up, so the
 * two calls must wrap the tests in that order.
 */
#include "Support/TestProcess.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Support/BackgroundTasks.h"

extern char** environ;

namespace kestrune::testing {

void prepareTestProcess() {
    // The names are collected first and unset afterwards, because unsetenv changes environ while
    // it is being walked.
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
        ::unsetenv(name.c_str());
    }
    // curl_global_init is not thread-safe, which is why it runs here, before any test starts a
    // thread.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void finishTestProcess() {
    BackgroundTasks::joinAll();
    curl_global_cleanup();
}

}  // namespace kestrune::testing
