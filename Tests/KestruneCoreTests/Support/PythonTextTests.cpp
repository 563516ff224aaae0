#include "Support/PythonText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune {
namespace {

using Lines = std::vector<std::string>;

TEST(PythonTextSplitLines, SplitsAtEveryPythonBoundary) {
    struct Case {
        const char* name;
        std::string text;
        Lines withoutEnds;
        Lines withEnds;
    };
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"no boundary", "x", {"x"}, {"x"}},
        {"one LF", "\n", {""}, {"\n"}},
        {"mixed ends", "a\r\nb\rc\n", {"a", "b", "c"}, {"a\r\n", "b\r", "c\n"}},
        {"empty line between", "a\n\nb", {"a", "", "b"}, {"a\n", "\n", "b"}},
        {"CR at the very end", "a\r", {"a"}, {"a\r"}},
        {"LF CR is two boundaries", "a\n\rb", {"a", "", "b"}, {"a\n", "\r", "b"}},
        {"CR CR LF", "\r\r\n", {"", ""}, {"\r", "\r\n"}},
        {"VT FF FS GS RS",
         "1\x0b"
         "2\x0c"
         "3\x1c"
         "4\x1d"
         "5\x1e"
         "6",
         {"1", "2", "3", "4", "5", "6"},
         {"1\x0b", "2\x0c", "3\x1c", "4\x1d", "5\x1e", "6"}},
        {"NEL LS PS", "a\u0085b\u2028c\u2029", {"a", "b", "c"}, {"a\u0085", "b\u2028", "c\u2029"}},
        {"look-alikes are no boundary",
         "a\x1f\u00a0\u2027\u202a\x85"
         "b",
         {"a\x1f\u00a0\u2027\u202a\x85"
          "b"},
         {"a\x1f\u00a0\u2027\u202a\x85"
          "b"}},
        {"trailing text kept", "\u4e2d\n\u6587", {"\u4e2d", "\u6587"}, {"\u4e2d\n", "\u6587"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PythonText::splitLines(c.text, false), c.withoutEnds);
        EXPECT_EQ(PythonText::splitLines(c.text, true), c.withEnds);
    }
}

}  // namespace
}  // namespace kestrune
