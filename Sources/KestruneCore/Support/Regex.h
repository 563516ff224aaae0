#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// A match that would run away (catastrophic backtracking) is stopped after a generous, finite amount of
// work or backtracking memory and reported with this error instead of hanging or exhausting memory.
// It is not reported as "no match": a caller that redacts must not take a stopped match as clean text.
class RegexLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one regular-expression engine of the system (ICU semantics: `\s` is White_Space, `$` matches before
// a final line terminator, `.` excludes line terminators). Compile once, use from any thread.
// Invalid UTF-8 in a subject takes part in matching as U+FFFD; offsets and texts still refer to the
// subject's own bytes. Matching throws RegexLimitError (above) when stopped, never anything else.
class Regex {
public:
    enum Flags : std::uint32_t {
        none = 0,
        caseInsensitive = 1u << 0,
        multiline = 1u << 1,  // ^ and $ at every line
        dotAll = 1u << 2,
    };

    struct Group {
        std::size_t begin = 0;  // byte offsets into the UTF-8 subject
        std::size_t end = 0;
        std::string text;
        bool operator==(const Group&) const = default;
    };
    // groups[0] is the whole match; a group that did not take part is std::nullopt.
    struct Match {
        std::vector<std::optional<Group>> groups;
        const Group& whole() const { return *groups.front(); }
        // Throws std::out_of_range for an index beyond the pattern's groups.
        std::optional<std::string> group(std::size_t index) const;
    };

    // Throws std::invalid_argument, naming the pattern, for a pattern ICU refuses, a pattern that is not
    // valid UTF-8 or an unknown flag.
    explicit Regex(std::string_view pattern, std::uint32_t flags = none);
    ~Regex();
    // A moved-from Regex may only be assigned to or destroyed.
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool search(std::string_view subject) const;     // a match anywhere
    bool fullMatch(std::string_view subject) const;  // the whole subject
    std::optional<Match> firstMatch(std::string_view subject) const;
    // Left to right, not overlapping; after an empty match the search resumes one character further.
    std::vector<Match> allMatches(std::string_view subject) const;
    // Every match replaced by `replacement` taken literally (no $1 expansion).
    std::string replaceAllLiteral(std::string_view subject, std::string_view replacement) const;
    // Every match replaced by a template: "$n" stands for group n (the longest run of digits that names an
    // existing group; a group that did not take part gives nothing), "\" takes the next character
    // literally, and a "$" not followed by such a digit stays as it is.
    std::string replaceAll(std::string_view subject, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
