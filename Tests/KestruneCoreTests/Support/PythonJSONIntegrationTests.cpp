/*
 * Compares PythonJSON's two writers and its reader, and PythonText::splitLines, with a python3
 * found on PATH. Seeded Generator values are dumped or split in C++, the results are packed as
 * length-prefixed chunks into one input file, and a single python3 run recomputes each result and
 * writes a report of disagreements that must be empty. The JSON tests also require parse to give
 * back the starting value from each dump or loose text before it is sent. Each test skips when no
 * python3 is found.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/PythonText.h"
#include "Support/TempHome.h"
#include "Support/Unicode.h"

// Declared here so posix_spawn can pass this process's environment on to the python3 child.
extern char** environ;

namespace kestrune {
namespace {

// Python's own json and str.splitlines are the reference. The script reads length-prefixed UTF-8 chunks
// (for json: a text, then our compact and indented dumps of what we read from it) and writes one line
// per disagreement, so an empty report means byte-for-byte agreement.
constexpr std::string_view kOracleScript = R"PY(
import json, sys

data = open(sys.argv[2], "rb").read()
pos = 0

def chunk():
    global pos
    newline = data.index(b"\n", pos)
    size = int(data[pos:newline])
    start = newline + 1
    pos = start + size
    return data[start:pos].decode("utf-8")

report = []
case = 0
while pos < len(data):
    if sys.argv[1] == "json":
        source, compact, indented = chunk(), chunk(), chunk()
        value = json.loads(source)
        expected = json.dumps(value, sort_keys=True, ensure_ascii=False, separators=(",", ":"))
        if compact != expected:
            report.append(f"case {case} compact: ours {compact!r} python {expected!r}")
        expected = json.dumps(value, sort_keys=True, ensure_ascii=False, indent=2)
        if indented != expected:
            report.append(f"case {case} indented: ours {indented!r} python {expected!r}")
    else:
        text = chunk()
        for keep in (False, True):
            ours = [chunk() for _ in range(int(chunk()))]
            expected = text.splitlines(keepends=keep)
            if ours != expected:
                report.append(f"case {case} keepends={keep} text {text!r}: ours {ours!r} python {expected!r}")
    case += 1
open(sys.argv[3], "w", encoding="utf-8").write("\n".join(report))
)PY";

// Walks the PATH entries in order and returns the first folder holding an executable python3,
// falling back to "/usr/bin:/bin" when PATH is unset; an empty entry is tried as "/python3".
std::optional<std::string> findPython() {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const std::string candidate = std::string(folders.substr(0, colon)) + "/python3";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    }
    return std::nullopt;
}

// Runs the oracle over `input` and returns its report of disagreements.
std::string runOracle(const std::string& python, std::string_view mode, const std::string& input) {
    testing::TempHome home;
    const std::string script = home.write("oracle.py", kOracleScript);
    const std::string inputPath = home.write("input.bin", input);
    const std::string reportPath = home.file("report.txt");
    // The argument order matches the script's sys.argv: the mode is argv[1], the input file
    // argv[2] and the report file argv[3].
    std::vector<std::string> arguments = {python, script, std::string(mode), inputPath, reportPath};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        ADD_FAILURE() << "python3 could not be started";
        return {};
    }
    int status = 0;
    // A nonzero exit, such as an uncaught Python exception, fails the test, and a missing report
    // becomes "<no report>", which can never equal the empty report the tests expect.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "python3 failed";
    return home.exists("report.txt") ? home.read("report.txt") : "<no report>";
}

// A decimal byte count, a newline, then the raw bytes, which is what chunk() in the script reads;
// the count is in bytes, so "héllo" becomes "6\nhéllo".
void appendChunk(std::string& out, std::string_view bytes) {
    out += std::to_string(bytes.size());
    out += '\n';
    out += bytes;
}

// All randomness comes from one mt19937 with a fixed seed, so a given seed yields the same cases
// on every run.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // The length is uniform in 0..maxLength, and each code point is drawn uniformly from the
    // palette and encoded as UTF-8.
    std::string text(std::size_t maxLength, const std::vector<char32_t>& palette) {
        std::string out;
        const std::size_t length = below(maxLength + 1);
        for (std::size_t i = 0; i < length; ++i) {
            out += Unicode::fromCodePoint(palette[below(palette.size())]);
        }
        return out;
    }

    // With depth left it picks among seven branches: null or boolean, number, string (two
    // branches, so twice as likely), array, and object (the default branch). At depth 0 only the
    // first four can be drawn, which ends the recursion. Objects draw 0–5 keys, but a repeated key
    // replaces the earlier value, so there may be fewer members.
    JSONValue value(int depth) {
        switch (below(depth > 0 ? 7 : 4)) {
            case 0:
                return below(2) == 0 ? JSONValue::null() : JSONValue::boolean(below(2) == 1);
            case 1:
                return number();
            case 2:
            case 3:
                return JSONValue::string(text(8, stringPalette()));
            case 4: {
                JSONValue::Array elements;
                for (std::size_t i = below(5); i > 0; --i) {
                    elements.push_back(value(depth - 1));
                }
                return JSONValue::array(std::move(elements));
            }
            default: {
                JSONValue::Object members;
                for (std::size_t i = below(6); i > 0; --i) {
                    members.insert_or_assign(text(3, stringPalette()), value(depth - 1));
                }
                return JSONValue::object(std::move(members));
            }
        }
    }

    // The value as a JSON text in a loose form that reads back as the same value.
    std::string looseText(const JSONValue& value) {
        std::string out;
        appendLoose(value, out);
        return out;
    }

    // Shared by string values and object keys; the function-local static builds it only once.
    static const std::vector<char32_t>& stringPalette() {
        static const std::vector<char32_t> palette = {
            'a',    'B',    'z',    '_',    '1',    ' ',    '"',    '\\',    '/',     0x00,    0x01, 0x08,
            0x09,   0x0A,   0x0C,   0x0D,   0x1B,   0x1F,   0x7F,   0x80,    0x85,    0xA0,    0xE9, 0xFF,
            0x2028, 0x2029, 0x4E2D, 0xE000, 0xFEFF, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
        return palette;
    }

    // Uniform in [0, bound). bound must be at least 1, because 0 would wrap the upper limit to the
    // largest size_t.
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }

private:
    // Three of the seven choices are empty, so about 3/7 of the gaps get nothing; the others
    // insert whitespace that JSON allows between tokens.
    void blanks(std::string& out) {
        static const char* const choices[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += choices[below(std::size(choices))];
    }

    void appendLooseString(const std::string& text, std::string& out) {
        static constexpr char hex[] = "0123456789abcdefABCDEF";
        const auto hex4 = [&](char32_t unit) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                const unsigned digit = (unit >> shift) & 0xF;
                // The table's first 16 characters are lowercase hex, and digit + 6 maps 10–15 onto
                // its uppercase A–F (10 + 6 = 16 is 'A'), so each letter digit comes out in either
                // case.
                out += digit >= 10 && below(2) == 0 ? hex[digit + 6] : hex[digit];
            }
        };
        out += '"';
        for (const char32_t c : Unicode::toCodePoints(text)) {
            const std::size_t how = below(4);
            if (how == 0) {
                if (c > 0xFFFF) {
                    // Example: U+1F600 gives 0xF600 after subtracting 0x10000; 0xF600 >> 10 =
                    // 0x3D, so the first unit is 0xD83D, and 0xF600 & 0x3FF = 0x200, so the second
                    // is 0xDE00.
                    hex4(0xD800 + ((c - 0x10000) >> 10));
                    hex4(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    hex4(c);
                }
                continue;
            }
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '/':
                    out += how == 1 ? "\\/" : "/";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        hex4(c);
                    } else {
                        out += Unicode::fromCodePoint(c);
                    }
            }
        }
        out += '"';
    }

    // Whitespace goes before and after every value. Arrays keep element order. Object members come
    // out shuffled, and each key has a 1/4 chance of an extra earlier occurrence holding a
    // placeholder that the real value must override. Strings get varied escapes, and other scalars
    // use the canonical dump.
    void appendLoose(const JSONValue& value, std::string& out) {
        blanks(out);
        if (const auto* elements = value.arrayValue()) {
            out += '[';
            for (std::size_t i = 0; i < elements->size(); ++i) {
                out += i > 0 ? "," : "";
                appendLoose((*elements)[i], out);
            }
            blanks(out);
            out += ']';
        } else if (const auto* members = value.objectValue()) {
            std::vector<std::pair<std::string, const JSONValue*>> order;
            for (const auto& [key, member] : *members) {
                if (below(4) == 0) {
                    order.emplace_back(key, nullptr);  // an earlier occurrence that the real one replaces
                }
                order.emplace_back(key, &member);
            }
            // The shuffle breaks any link between the object's key order and the page.
            // stable_partition then moves every placeholder ahead of every real member while
            // keeping the shuffled order inside each group, so a reader that keeps the last
            // duplicate recovers the original value.
            std::shuffle(order.begin(), order.end(), random_);
            // Each key's real value must come last among its occurrences.
            std::stable_partition(order.begin(), order.end(),
                                  [](const auto& m) { return m.second == nullptr; });
            out += '{';
            for (std::size_t i = 0; i < order.size(); ++i) {
                out += i > 0 ? "," : "";
                blanks(out);
                appendLooseString(order[i].first, out);
                blanks(out);
                out += ':';
                // The placeholder value is never part of the expected result; reading must replace
                // it with the key's later real value.
                appendLoose(order[i].second != nullptr ? *order[i].second : JSONValue::integer(7), out);
            }
            blanks(out);
            out += '}';
        } else if (const auto* text = value.stringValue()) {
            appendLooseString(*text, out);
        } else {
            // Numbers, booleans and null are written only in canonical form, so their spelling is
            // not varied.
            out += PythonJSON::dumpsCanonical(value);
        }
        blanks(out);
    }

    // Numbers as Python itself writes them: integers in plain decimal, floats in repr form.
    JSONValue number() {
        static const char* const literals[] = {"0",
                                               "-1",
                                               "123456789012345678901234567890",
                                               "-98765432109876543210",
                                               "0.0",
                                               "-0.0",
                                               "1.5",
                                               "0.1",
                                               "-2.5",
                                               "1e+100",
                                               "1e-07",
                                               "1e+16",
                                               "0.0001",
                                               "1.5e-05",
                                               "123456.789",
                                               "1.7976931348623157e+308",
                                               "5e-324"};
        // In half the draws, two 32-bit outputs are joined into 64 bits and shifted right by 0–63
        // places to spread the magnitudes. With shift 0 the value can exceed INT64_MAX and the
        // cast makes it negative. Negation is applied only when shift > 0, where the value is
        // below 2^63 and negating it cannot overflow.
        if (below(2) == 0) {
            const std::uint64_t bits = (std::uint64_t{random_()} << 32) | random_();
            const std::size_t shift = below(64);
            auto integer = static_cast<std::int64_t>(bits >> shift);
            if (shift > 0 && below(2) == 0) {
                integer = -integer;
            }
            return JSONValue::integer(integer);
        }
        // Otherwise one of the fixed literals is passed to JSONValue::number as text.
        return JSONValue::number(literals[below(std::size(literals))]);
    }

    std::mt19937 random_;
};

// Runs 400 values of depth 4. The compact dump is sent twice: once as the source Python parses and
// once as our compact dump, with the indented dump as the third chunk, matching the script's three
// reads per case.
TEST(PythonJSONOracle, BothDumpsMatchPythonByteForByte) {
    const auto python = findPython();
    if (!python) {
        GTEST_SKIP() << "python3 is not installed";
    }
    Generator generator(20240611);
    std::string input;
    for (int i = 0; i < 400; ++i) {
        // Round-tripping both dumps through our own parse first means a mismatch Python reports
        // cannot come from a value we lost while writing.
        const JSONValue value = generator.value(4);
        const std::string compact = PythonJSON::dumpsCanonical(value);
        const std::string indented = PythonJSON::dumpsSortedIndent2(value);
        // What Python re-reads must also be what we wrote: nothing lost on the way out.
        ASSERT_EQ(PythonJSON::parse(compact), value) << compact;
        ASSERT_EQ(PythonJSON::parse(indented), value) << indented;
        appendChunk(input, compact);
        appendChunk(input, compact);
        appendChunk(input, indented);
    }
    EXPECT_EQ(runOracle(*python, "json", input), "");
}

// Texts as other writers make them: members in any order and repeated, every kind of escape, blanks
// between tokens. What we read from them must be written exactly as Python writes what it reads.
TEST(PythonJSONOracle, WritesWhatItReadsFromLooseTextsAsPythonDoes) {
    const auto python = findPython();
    if (!python) {
        GTEST_SKIP() << "python3 is not installed";
    }
    // Each loose text must parse back to the generated value, and then the text and our two dumps
    // of what was read go to Python, so duplicate keys, escapes and whitespace are resolved the
    // same way on both sides.
    Generator generator(991);
    std::string input;
    for (int i = 0; i < 400; ++i) {
        const JSONValue value = generator.value(4);
        const std::string text = generator.looseText(value);
        const JSONValue read = PythonJSON::parse(text);
        ASSERT_EQ(read, value) << text;
        appendChunk(input, text);
        appendChunk(input, PythonJSON::dumpsCanonical(read));
        appendChunk(input, PythonJSON::dumpsSortedIndent2(read));
    }
    // One large text takes the reader's other storage.
    JSONValue::Array many;
    // Keeps adding elements until their canonical dumps sum to 5u << 20 = 5242880 bytes, commas
    // not counted; the loose form is then asserted to exceed 4u << 20 = 4194304 bytes.
    for (std::size_t bytes = 0; bytes < (5u << 20);) {
        many.push_back(generator.value(3));
        bytes += PythonJSON::dumpsCanonical(many.back()).size();
    }
    const std::string text = generator.looseText(JSONValue::array(std::move(many)));
    ASSERT_GT(text.size(), 4u << 20);
    const JSONValue read = PythonJSON::parse(text);
    appendChunk(input, text);
    appendChunk(input, PythonJSON::dumpsCanonical(read));
    appendChunk(input, PythonJSON::dumpsSortedIndent2(read));
    EXPECT_EQ(runOracle(*python, "json", input), "");
}

// The palette mixes code points that Python's splitlines treats as line boundaries with neighbours
// it does not. '\r' is listed twice, which doubles its odds and makes "\r\r" and "\r\n" runs
// common.
TEST(PythonTextOracle, SplitLinesMatchesPython) {
    const auto python = findPython();
    if (!python) {
        GTEST_SKIP() << "python3 is not installed";
    }
    const std::vector<char32_t> palette = {'a',  0xE9, 0x4E2D, ' ',    '\t',   0x1F, 0x1B,
                                           '\n', '\r', '\r',   0x0B,   0x0C,   0x1C, 0x1D,
                                           0x1E, 0x85, 0x2028, 0x2029, 0x2027, 0xA0};
    Generator generator(7);
    std::string input;
    for (int i = 0; i < 300; ++i) {
        const std::string text = generator.text(12, palette);
        appendChunk(input, text);
        // For each text the chunks go in this order: the text, then for keepends false and then
        // true, a line count followed by each line, which is the order the script's loop reads
        // them back.
        for (const bool keepEnds : {false, true}) {
            const auto lines = PythonText::splitLines(text, keepEnds);
            appendChunk(input, std::to_string(lines.size()));
            for (const auto& line : lines) {
                appendChunk(input, line);
            }
        }
    }
    EXPECT_EQ(runOracle(*python, "lines", input), "");
}

}  // namespace
}  // namespace kestrune
