#include "Support/Unicode.h"

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace kestrune::Unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUTF8(std::string& out, char32_t c) {
    if (c >= 0xD800 && (c <= 0xDFFF || c > 0x10FFFF)) {
        c = kReplacement;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

template <typename Predicate>
std::string trimmed(std::string_view text, Predicate isTrimmed) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        if (!isTrimmed(decodeNext(text, offset))) {
            if (begin == text.size()) {
                begin = start;
            }
            end = offset;
        }
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

// Break iterators are costly to create and not thread-safe, so each thread keeps its own.
icu::BreakIterator& characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            throw std::runtime_error(std::string("grapheme break iterator unavailable: ") +
                                     u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

// The iterator keeps a reference to the text: callers hold `units` until they are done with it.
icu::BreakIterator& breaksOver(const std::u16string& units) {
    icu::BreakIterator& iterator = characterBreaks();
    iterator.setText(icu::UnicodeString(false, units.data(), static_cast<int32_t>(units.size())));
    return iterator;
}

}  // namespace

char32_t decodeNext(std::string_view bytes, std::size_t& offset) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byteAt(offset);
    if (lead < 0x80) {
        ++offset;
        return lead;
    }
    std::size_t trailCount = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailCount = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailCount = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) {
            secondLow = 0xA0;  // shorter forms are overlong
        } else if (lead == 0xED) {
            secondHigh = 0x9F;  // above are surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailCount = 3;
        value = lead & 0x07;
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;  // above is beyond U+10FFFF
        }
    } else {
        ++offset;
        return kReplacement;
    }
    for (std::size_t i = 1; i <= trailCount; ++i) {
        const unsigned char low = i == 1 ? secondLow : 0x80;
        const unsigned char high = i == 1 ? secondHigh : 0xBF;
        if (offset + i >= bytes.size() || byteAt(offset + i) < low || byteAt(offset + i) > high) {
            offset += i;
            return kReplacement;
        }
        value = (value << 6) | (byteAt(offset + i) & 0x3F);
    }
    offset += trailCount + 1;
    return value;
}

bool isValidUTF8(std::string_view bytes) {
    // Long texts are checked on every read and every write, so this is simdjson's vectorised check; it
    // accepts exactly what decodeNext decodes without a replacement.
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::string decodeLossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        appendUTF8(out, decodeNext(bytes, offset));
    }
    return out;
}

bool isWhitespace(char32_t c) {
    return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, isWhitespace);
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    return trimmed(text, isWhitespaceOrNewline);
}

bool isControlOrFormat(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool containsControlOrFormat(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        if (isControlOrFormat(decodeNext(text, offset))) {
            return true;
        }
    }
    return false;
}

std::size_t graphemeCount(std::string_view text) {
    const std::u16string units = detail::toUTF16(text);
    icu::BreakIterator& iterator = breaksOver(units);
    std::size_t count = 0;
    for (iterator.first(); iterator.next() != icu::BreakIterator::DONE;) {
        ++count;
    }
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    std::vector<std::uint32_t> offsets;
    const std::u16string units = detail::toUTF16(text, &offsets);
    icu::BreakIterator& iterator = breaksOver(units);
    int32_t boundary = iterator.first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        boundary = iterator.next();
        if (boundary == icu::BreakIterator::DONE) {
            return std::string(text);
        }
    }
    return std::string(text.substr(0, offsets[static_cast<std::size_t>(boundary)]));
}

std::string graphemeSuffix(std::string_view text, std::size_t count) {
    std::vector<std::uint32_t> offsets;
    const std::u16string units = detail::toUTF16(text, &offsets);
    icu::BreakIterator& iterator = breaksOver(units);
    int32_t boundary = iterator.last();
    for (std::size_t taken = 0; taken < count; ++taken) {
        boundary = iterator.previous();
        if (boundary == icu::BreakIterator::DONE) {
            return std::string(text);
        }
    }
    return std::string(text.substr(offsets[static_cast<std::size_t>(boundary)]));
}

std::string lowercased(std::string_view text) {
    const std::u16string units = detail::toUTF16(text);
    icu::UnicodeString lowered(units.data(), static_cast<int32_t>(units.size()));
    lowered.toLower(icu::Locale::getRoot());
    std::string out;
    lowered.toUTF8String(out);
    return out;
}

std::u32string toCodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t offset = 0; offset < text.size();) {
        out += decodeNext(text, offset);
    }
    return out;
}

std::string fromCodePoint(char32_t c) {
    std::string out;
    appendUTF8(out, c);
    return out;
}

namespace detail {

std::u16string toUTF16(std::string_view text, std::vector<std::uint32_t>* byteOffsets) {
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("text too long for Unicode processing");
    }
    std::u16string units;
    units.reserve(text.size());
    if (byteOffsets != nullptr) {
        byteOffsets->clear();
        byteOffsets->reserve(text.size() + 1);
    }
    for (std::size_t offset = 0; offset < text.size();) {
        const auto start = static_cast<std::uint32_t>(offset);
        const char32_t c = decodeNext(text, offset);
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
        } else {
            units += static_cast<char16_t>(0xD7C0 + (c >> 10));
            units += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
        }
        if (byteOffsets != nullptr) {
            byteOffsets->insert(byteOffsets->end(), c < 0x10000 ? 1 : 2, start);
        }
    }
    if (byteOffsets != nullptr) {
        byteOffsets->push_back(static_cast<std::uint32_t>(text.size()));
    }
    return units;
}

}  // namespace detail

}  // namespace kestrune::Unicode
