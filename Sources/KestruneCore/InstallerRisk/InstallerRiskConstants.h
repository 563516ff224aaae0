/*
 * Fixed values stamped into every risk payload and envelope: the payload and envelope format
 * versions, the sealing algorithm name, the source tag and the client stack.
 */
#pragma once
#include <cstdint>
#include <string_view>

#include "Platform/DeviceFacts.h"

namespace kestrune {

struct InstallerRiskConstants {
    static constexpr std::int64_t payloadVersion = 1;
    static constexpr std::int64_t envelopeVersion = 1;
    static constexpr std::string_view algorithm = "crypto_box_seal";
    static constexpr std::string_view source = "orvanta-lite";
    static constexpr std::string_view clientStack = DeviceFacts::clientStack;
};

}  // namespace kestrune
