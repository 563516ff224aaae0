#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::Unicode {

// Invalid UTF-8 sequences become U+FFFD, one for each maximal subpart of an ill-formed sequence (a
// truncated sequence gives one, an overlong form or an encoded surrogate one per byte); outside bytes go
// through here before they are treated as text.
std::string decodeLossy(std::string_view bytes);
bool isValidUTF8(std::string_view bytes);
// Decodes the code point at `offset` (< bytes.size()) and moves `offset` past it. An invalid sequence
// gives U+FFFD and moves past its maximal subpart, exactly as decodeLossy does.
char32_t decodeNext(std::string_view bytes, std::size_t& offset);

// "Whitespace": TAB and every space separator (Zs). Line breaks are not in this set.
bool isWhitespace(char32_t c);
// "Whitespace and newlines": the White_Space property.
bool isWhitespaceOrNewline(char32_t c);
// Trims whole code points; the bytes in between are returned unchanged.
std::string trimWhitespace(std::string_view text);
std::string trimWhitespaceAndNewlines(std::string_view text);

// General categories Cc and Cf.
bool isControlOrFormat(char32_t c);
bool containsControlOrFormat(std::string_view text);

// Extended grapheme clusters, as a user perceives characters. Invalid bytes take part as U+FFFD, and the
// prefix and suffix are byte ranges of `text` itself.
std::size_t graphemeCount(std::string_view text);
std::string graphemePrefix(std::string_view text, std::size_t count);
// The byte length of the first `count` clusters, or std::nullopt when the text has fewer. Looks at no more of
// the text than it must, so asking about the head of a long text costs little.
std::optional<std::size_t> graphemePrefixLength(std::string_view text, std::size_t count);
// The same for several counts (ascending) in one pass, one entry per count.
std::vector<std::optional<std::size_t>> graphemePrefixLengths(std::string_view text,
                                                              std::span<const std::size_t> counts);
std::string graphemeSuffix(std::string_view text, std::size_t count);

// Full Unicode lower-casing, locale-independent.
std::string lowercased(std::string_view text);

// Code points of (lossily decoded) text, and the UTF-8 form of one code point (U+FFFD for a surrogate or
// a value beyond U+10FFFF).
std::u32string toCodePoints(std::string_view text);
std::string fromCodePoint(char32_t c);

namespace detail {
// UTF-16 form of (lossily decoded) text for the ICU-backed units. When `byteOffsets` is given it receives
// one entry per UTF-16 unit plus one for the end: the byte offset in `text` where that unit's code point
// starts. Throws std::length_error beyond ICU's 32-bit string lengths.
std::u16string toUTF16(std::string_view text, std::vector<std::uint32_t>* byteOffsets = nullptr);
}  // namespace detail

}  // namespace kestrune::Unicode
