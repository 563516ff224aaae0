/*
 * Wraps ICU's regular-expression engine behind byte-offset, UTF-8 results. The constructor checks
 * the pattern and flags, then compiles the pattern once as UTF-16. Every query builds a
 * short-lived Scan: it converts the subject to UTF-16, optionally with a map from UTF-16 units to
 * byte offsets, and creates its own matcher with time and backtracking-stack limits. Any ICU
 * failure during a scan becomes RegexLimitError. forEachMatch drives the repeated searches behind
 * allMatches and both replace functions, and replaceAll parses its template once per call against
 * the pattern's group count.
 */
#include "Support/Regex.h"

#include "Support/Unicode.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <charconv>

namespace kestrune {

namespace {

// Engine steps are counted in ticks of about ten thousand; 10000 ticks is some seconds of work for one
// search, far beyond what any pattern of the system needs on its texts.
constexpr int32_t kMatchTimeLimitTicks = 10000;
// The backtracking stack lives on the heap; the limit keeps a runaway match from exhausting memory.
constexpr int32_t kBacktrackStackLimitBytes = 64 * 1024 * 1024;

// Every failing status from a Scan ends here, including failures while the matcher is being set
// up; only the two limit statuses get a worded reason.
[[noreturn]] void throwStopped(const std::string& pattern, UErrorCode status) {
    std::string reason = status == U_REGEX_TIME_OUT         ? "took too long"
                         : status == U_REGEX_STACK_OVERFLOW ? "needed too much backtracking memory"
                                                            : std::string("failed: ") + u_errorName(status);
    throw RegexLimitError("regular expression \"" + pattern + "\" stopped: the match " + reason);
}

// One pass over one subject. The matcher is made per call so that a shared Regex is safe on any thread.
class Scan {
public:
    // Member declaration order matters: offsets_ is built before units_ so the pointer handed to
    // toUTF16 names a live vector, and units_ is filled before text_ aliases its buffer read-only.
    Scan(const icu::RegexPattern& pattern, const std::string& patternText, std::string_view subject,
         bool needOffsets)
        : patternText_(patternText),
          subject_(subject),
          units_(Unicode::detail::toUTF16(subject, needOffsets ? &offsets_ : nullptr)),
          text_(false, units_.data(), static_cast<int32_t>(units_.size())) {
        // Each setup step runs only if the previous ones succeeded, so a single check reports the
        // first failure.
        UErrorCode status = U_ZERO_ERROR;
        matcher_.reset(pattern.matcher(text_, status));
        if (U_SUCCESS(status)) {
            matcher_->setTimeLimit(kMatchTimeLimitTicks, status);
        }
        if (U_SUCCESS(status)) {
            matcher_->setStackLimit(kBacktrackStackLimitBytes, status);
        }
        check(status);
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    // Searching from an explicit start resets the matcher, and with it the time budget, for each match.
    bool findFrom(int32_t start) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher_->find(start, status);
        check(status);
        return found;
    }

    // Succeeds only if the pattern covers the entire subject, not just a prefix.
    bool matchesWhole() {
        UErrorCode status = U_ZERO_ERROR;
        const bool matched = matcher_->matches(status);
        check(status);
        return matched;
    }

    // Where the next search starts: the end of this match, or one code point further after an empty one.
    std::optional<int32_t> nextStart() {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t begin = matcher_->start(status);
        int32_t end = matcher_->end(status);
        check(status);
        if (end == begin) {
            if (end >= static_cast<int32_t>(units_.size())) {
                return std::nullopt;
            }
            end += U16_IS_LEAD(units_[static_cast<std::size_t>(end)]) ? 2 : 1;
        }
        return end;
    }

    std::size_t groupCount() const { return static_cast<std::size_t>(matcher_->groupCount()); }

    // Needs a Scan built with needOffsets true, since offsets_ is empty otherwise. An end index
    // equal to units_.size() reads the extra end entry. Example: for "é!", offsets_ is [0,2,3], so
    // a match on units 1..2 maps to bytes 2..3, "!".
    Regex::Match match() {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t count = matcher_->groupCount();
        Regex::Match result;
        result.groups.reserve(static_cast<std::size_t>(count) + 1);
        for (int32_t group = 0; group <= count; ++group) {
            const int32_t begin = matcher_->start(group, status);
            const int32_t end = matcher_->end(group, status);
            check(status);
            // ICU reports -1 for a group that took no part in the match.
            if (begin < 0) {
                result.groups.emplace_back(std::nullopt);
                continue;
            }
            const std::size_t byteBegin = offsets_[static_cast<std::size_t>(begin)];
            const std::size_t byteEnd = offsets_[static_cast<std::size_t>(end)];
            result.groups.emplace_back(Regex::Group{
                byteBegin, byteEnd, std::string(subject_.substr(byteBegin, byteEnd - byteBegin))});
        }
        return result;
    }

private:
    void check(UErrorCode status) const {
        if (U_FAILURE(status)) {
            throwStopped(patternText_, status);
        }
    }

    // A reference, so a Scan must not outlive the Regex whose pattern string it names.
    const std::string& patternText_;
    std::string_view subject_;
    std::vector<std::uint32_t> offsets_;
    std::u16string units_;
    icu::UnicodeString text_;  // aliases units_
    std::unique_ptr<icu::RegexMatcher> matcher_;
};

// Stops when a search finds nothing or nextStart reports the end of the subject; matches arrive in
// ascending, non-overlapping order.
template <typename Visit>
void forEachMatch(Scan& scan, Visit visit) {
    std::optional<int32_t> start = 0;
    while (start && scan.findFrom(*start)) {
        visit(scan.match());
        start = scan.nextStart();
    }
}

// A replacement template, split once into literal runs and group references.
struct TemplatePiece {
    std::string literal;
    std::optional<std::size_t> group;
};

std::vector<TemplatePiece> parseTemplate(std::string_view text, std::size_t groupCount) {
    std::vector<TemplatePiece> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A trailing lone backslash falls through and is kept as a literal.
        if (c == '\\' && i + 1 < text.size()) {
            pieces.back().literal += text[++i];
            continue;
        }
        std::size_t group = 0;
        std::size_t digits = 0;
        // Example with groupCount 2: "$12x" reads "1" as a group, stops at "12" because 12 > 2,
        // and leaves "2x" literal. "$0" names the whole match.
        if (c == '$') {
            // The longest run of digits that still names an existing group.
            while (i + 1 + digits < text.size() && text[i + 1 + digits] >= '0' &&
                   text[i + 1 + digits] <= '9') {
                const std::size_t longer = group * 10 + static_cast<std::size_t>(text[i + 1 + digits] - '0');
                if (longer > groupCount) {
                    break;
                }
                group = longer;
                ++digits;
            }
        }
        if (digits == 0) {
            pieces.back().literal += c;
            continue;
        }
        // Closes the current piece at the reference and skips the digits that were consumed.
        pieces.back().group = group;
        pieces.emplace_back();
        i += digits;
    }
    return pieces;
}

}  // namespace

struct Regex::Impl {
    // Kept only so error messages can quote the pattern.
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> compiled;
};

std::optional<std::string> Regex::Match::group(std::size_t index) const {
    const auto& found = groups.at(index);
    if (!found) {
        return std::nullopt;
    }
    return found->text;
}

// The pattern is stored first so refuse can name it.
Regex::Regex(std::string_view pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
    impl_->pattern = std::string(pattern);
    const auto refuse = [&](const std::string& why) {
        throw std::invalid_argument("invalid regular expression \"" + impl_->pattern + "\": " + why);
    };
    if (!Unicode::isValidUTF8(pattern)) {
        refuse("not valid UTF-8");
    }
    if ((flags & ~std::uint32_t{caseInsensitive | multiline | dotAll}) != 0) {
        refuse("unknown flags");
    }
    uint32_t icuFlags = 0;
    icuFlags |= (flags & caseInsensitive) != 0 ? UREGEX_CASE_INSENSITIVE : 0;
    icuFlags |= (flags & multiline) != 0 ? UREGEX_MULTILINE : 0;
    icuFlags |= (flags & dotAll) != 0 ? UREGEX_DOTALL : 0;

    const std::u16string units = Unicode::detail::toUTF16(pattern);
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    impl_->compiled.reset(icu::RegexPattern::compile(
        icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())), icuFlags, where, status));
    if (U_FAILURE(status) || !impl_->compiled) {
        // Zeroed and written to at most 15 chars, so the int32 offset always stays terminated.
        char offset[16] = {};
        std::to_chars(offset, offset + sizeof offset - 1, where.offset);
        refuse(std::string(u_errorName(status)) + " near offset " + offset);
    }
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::search(std::string_view subject) const {
    // Offsets are not needed here because no match text is read.
    Scan scan(*impl_->compiled, impl_->pattern, subject, false);
    return scan.findFrom(0);
}

bool Regex::fullMatch(std::string_view subject) const {
    Scan scan(*impl_->compiled, impl_->pattern, subject, false);
    return scan.matchesWhole();
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view subject) const {
    Scan scan(*impl_->compiled, impl_->pattern, subject, true);
    if (!scan.findFrom(0)) {
        return std::nullopt;
    }
    return scan.match();
}

std::vector<Regex::Match> Regex::allMatches(std::string_view subject) const {
    Scan scan(*impl_->compiled, impl_->pattern, subject, true);
    std::vector<Match> matches;
    forEachMatch(scan, [&](Match&& match) { matches.push_back(std::move(match)); });
    return matches;
}

std::string Regex::replaceAllLiteral(std::string_view subject, std::string_view replacement) const {
    Scan scan(*impl_->compiled, impl_->pattern, subject, true);
    std::string out;
    // Byte offset in subject up to which text has already been copied. Since matches never
    // overlap, each match begin is at least this value. Example: "a-b" with "-" replaced by "+"
    // copies "a", appends "+", moves to 2, and then appends the tail "b".
    std::size_t copied = 0;
    forEachMatch(scan, [&](Match&& match) {
        out.append(subject.substr(copied, match.whole().begin - copied));
        out.append(replacement);
        copied = match.whole().end;
    });
    out.append(subject.substr(copied));
    return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacementTemplate) const {
    Scan scan(*impl_->compiled, impl_->pattern, subject, true);
    // Group references are capped at the pattern's group count, so the indexing below stays within
    // the count+1 entries of groups.
    const auto pieces = parseTemplate(replacementTemplate, scan.groupCount());
    std::string out;
    std::size_t copied = 0;
    forEachMatch(scan, [&](Match&& match) {
        out.append(subject.substr(copied, match.whole().begin - copied));
        for (const auto& piece : pieces) {
            out.append(piece.literal);
            // A referenced group that took no part contributes nothing, while its literal still
            // does.
            if (piece.group && match.groups[*piece.group]) {
                out.append(match.groups[*piece.group]->text);
            }
        }
        copied = match.whole().end;
    });
    out.append(subject.substr(copied));
    return out;
}

}  // namespace kestrune
