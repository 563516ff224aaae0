#include "Support/Unicode.h"

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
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

// The iterator reads `units` in place until it is given another text: callers hold `units` until they are
// done with it. Opened through a UText over the buffer, since an iterator set from a UnicodeString keeps a
// pointer to that string object itself.
icu::BreakIterator& breaksOver(const std::u16string& units) {
    icu::BreakIterator& iterator = characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUChars(&text, units.data(), static_cast<int64_t>(units.size()), &status);
    // The iterator takes a shallow copy of the UText, so the local one can go once it is set.
    iterator.setText(&text, status);
    utext_close(&text);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("grapheme break iterator cannot take the text: ") +
                                 u_errorName(status));
    }
    return iterator;
}

// Text heads up to this many UTF-16 units keep their buffer for the next call.
constexpr std::size_t kKeptBufferUnits = std::size_t{1} << 20;

// Appends the UTF-16 form of (lossily decoded) `text`.
void appendUTF16(std::u16string& units, std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            units.push_back(static_cast<char16_t>(byte));
            ++offset;
            continue;
        }
        const char32_t c = decodeNext(text, offset);
        if (c < 0x10000) {
            units.push_back(static_cast<char16_t>(c));
        } else {
            units.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
        }
    }
}

// The byte offsets in `text` of the code points that UTF-16 units of its lossy decoding start, asked for in
// ascending order.
class UnitOffsets {
public:
    explicit UnitOffsets(std::string_view text) : text_(text) {}

    std::size_t byteOffsetOf(std::size_t unit) {
        while (unit_ < unit) {
            unit_ += decodeNext(text_, offset_) < 0x10000 ? 1 : 2;
        }
        return offset_;
    }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t unit_ = 0;
};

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
    const auto length = graphemePrefixLength(text, count);
    return std::string(length ? text.substr(0, *length) : text);
}

std::optional<std::size_t> graphemePrefixLength(std::string_view text, std::size_t count) {
    return graphemePrefixLengths(text, std::span<const std::size_t>(&count, 1)).front();
}

// A break between two characters depends only on what precedes it and on the character after it, so every
// boundary found in a head of the text, short of the head's own end, is a boundary of the whole text. The
// head is cut only where the lossy decoding of the whole text also starts a code point (never before a
// continuation byte), and it grows until it holds the clusters asked for.
std::vector<std::optional<std::size_t>> graphemePrefixLengths(std::string_view text,
                                                              std::span<const std::size_t> counts) {
    std::vector<std::optional<std::size_t>> lengths(counts.size());
    std::size_t first = 0;  // the first count not yet answered
    while (first < counts.size() && counts[first] == 0) {
        lengths[first++] = 0;
    }
    if (first == counts.size()) {
        return lengths;
    }
    const std::size_t most = counts.back();
    if (counts[first] > text.size()) {
        return lengths;  // every cluster takes at least one byte
    }
    // Reused from call to call: a fresh buffer for every long text is paid for in page faults. One that grew
    // large is let go again.
    thread_local std::u16string units;
    struct Release {
        ~Release() {
            if (units.capacity() > kKeptBufferUnits) {
                std::u16string().swap(units);
            }
        }
    } release;

    const auto isContinuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    for (std::size_t headSize = most + most / 8 + 64;;) {
        std::size_t end = std::min(headSize, text.size());
        while (end < text.size() && isContinuation(end)) {
            ++end;
        }
        const bool whole = end == text.size();
        units.clear();
        appendUTF16(units, text.substr(0, end));
        icu::BreakIterator& iterator = breaksOver(units);
        UnitOffsets offsets(text);
        std::size_t taken = 0;
        std::size_t next = first;
        iterator.first();
        for (int32_t boundary = iterator.next(); boundary != icu::BreakIterator::DONE && next < counts.size();
             boundary = iterator.next()) {
            if (!whole && static_cast<std::size_t>(boundary) == units.size()) {
                break;
            }
            ++taken;
            while (next < counts.size() && counts[next] == taken) {
                lengths[next++] = offsets.byteOffsetOf(static_cast<std::size_t>(boundary));
            }
        }
        if (next == counts.size()) {
            return lengths;
        }
        if (whole) {
            return lengths;  // the text has fewer clusters than the counts still open
        }
        // At least half as much again, so the work stays linear; more when the clusters so far are long.
        const double perCluster =
            static_cast<double>(end) / static_cast<double>(std::max<std::size_t>(taken, 1));
        const double estimate =
            std::min(perCluster * static_cast<double>(most) * 1.125 + 64, static_cast<double>(text.size()));
        headSize = std::max(end + end / 2, static_cast<std::size_t>(estimate));
    }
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
            byteOffsets->push_back(start);
            if (c >= 0x10000) {
                byteOffsets->push_back(start);
            }
        }
    }
    if (byteOffsets != nullptr) {
        byteOffsets->push_back(static_cast<std::uint32_t>(text.size()));
    }
    return units;
}

}  // namespace detail

}  // namespace kestrune::Unicode
