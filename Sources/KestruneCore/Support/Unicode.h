#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::Unicode {

// Invalid UTF-8 sequences become U+FFFD; outside bytes go through here before they are treated as text.
std::string decodeLossy(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);

// "Whitespace": TAB and every space separator (Zs). Line breaks are not in this set.
bool isWhitespace(char32_t c);
// "Whitespace and newlines": the White_Space property.
bool isWhitespaceOrNewline(char32_t c);
std::string trimWhitespace(std::string_view text);
std::string trimWhitespaceAndNewlines(std::string_view text);

// General categories Cc and Cf.
bool isControlOrFormat(char32_t c);
bool containsControlOrFormat(std::string_view text);

// Extended grapheme clusters, as a user perceives characters.
std::size_t graphemeCount(std::string_view text);
std::string graphemePrefix(std::string_view text, std::size_t count);
std::string graphemeSuffix(std::string_view text, std::size_t count);

// Full Unicode lower-casing, locale-independent.
std::string lowercased(std::string_view text);

// Code points of (lossily decoded) text, and the UTF-8 form of one code point.
std::u32string toCodePoints(std::string_view text);
std::string fromCodePoint(char32_t c);

}  // namespace kestrune::Unicode
