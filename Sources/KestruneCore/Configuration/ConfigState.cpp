/*
 * A summary is usable only when none of its codes is in the fatal list; an empty code list counts
 * as usable.
 */
#include "Configuration/ConfigState.h"

#include <algorithm>

namespace kestrune {

bool ConfigStateCodes::isFatal(std::string_view code) {
    return std::find(fatal.begin(), fatal.end(), code) != fatal.end();
}

bool ConfigState::ok() const {
    return std::none_of(codes.begin(), codes.end(),
                        [](const std::string& code) { return ConfigStateCodes::isFatal(code); });
}

}  // namespace kestrune
