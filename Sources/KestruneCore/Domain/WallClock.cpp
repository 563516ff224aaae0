/*
 * Reads the real system clock for the production WallClock.
 */
#include "Domain/WallClock.h"

namespace kestrune {

std::chrono::system_clock::time_point SystemWallClock::now() const {
    return std::chrono::system_clock::now();
}

}  // namespace kestrune
