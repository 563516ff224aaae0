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

// The one regular-expression engine of the system (ICU semantics: `\s` is White_Space, `$` matches before
// a final line terminator, `.` excludes line terminators). Compile once, use from any thread.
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
        std::optional<std::string> group(std::size_t index) const;
    };

    // Throws std::invalid_argument for a pattern ICU refuses.
    explicit Regex(std::string_view pattern, std::uint32_t flags = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool search(std::string_view subject) const;     // a match anywhere
    bool fullMatch(std::string_view subject) const;  // the whole subject
    std::optional<Match> firstMatch(std::string_view subject) const;
    std::vector<Match> allMatches(std::string_view subject) const;
    // Every match replaced by `replacement` taken literally (no $1 expansion).
    std::string replaceAllLiteral(std::string_view subject, std::string_view replacement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune
