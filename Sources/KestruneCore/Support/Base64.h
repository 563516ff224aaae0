#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::Base64 {

// Standard alphabet with "=" fill and no line breaks.
std::string encode(std::string_view bytes);
// Strict: the length must be a multiple of four, "=" may only fill the last group, and no character
// outside the alphabet is skipped. Unused bits of the last group must be zero, so every byte string has
// exactly one accepted text. Any fault gives std::nullopt.
std::optional<std::string> decode(std::string_view text);

// URL-safe alphabet ("-" and "_") without "=" fill.
std::string encodeURLNoPadding(std::string_view bytes);
// Strict as `decode`, over the URL-safe alphabet; any "=" is refused.
std::optional<std::string> decodeURLNoPadding(std::string_view text);

}  // namespace kestrune::Base64
