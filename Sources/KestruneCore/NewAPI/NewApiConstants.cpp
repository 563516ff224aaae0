/*
 * Caches the product user agent in a function-local static, built once on first call.
 */
#include "NewAPI/NewApiConstants.h"

#include "Support/UserAgent.h"

namespace kestrune::NewApiConstants {

const std::string& userAgent() {
    static const std::string text = UserAgent::product();
    return text;
}

}  // namespace kestrune::NewApiConstants
