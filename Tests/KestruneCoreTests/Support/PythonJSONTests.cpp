#include "Support/PythonJSON.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using Object = JSONValue::Object;
using Array = JSONValue::Array;

std::string syntaxMessage(std::string_view text) {
    try {
        PythonJSON::parse(text);
    } catch (const PythonJSONError& error) {
        return error.kind() == PythonJSONError::Kind::syntax ? error.message() : "<invalidUTF8>";
    }
    return "<parsed>";
}

std::string roundTrip(std::string_view text) {
    return PythonJSON::dumpsCanonical(PythonJSON::parse(text));
}

TEST(PythonJSONWriter, WorkedExamples) {
    const JSONValue nested = JSONValue::array(
        {JSONValue::integer(1), JSONValue::array({JSONValue::boolean(true), JSONValue::null()}),
         JSONValue::array({}), JSONValue::object({})});
    EXPECT_EQ(PythonJSON::dumpsCanonical(nested), "[1,[true,null],[],{}]");
    EXPECT_EQ(PythonJSON::dumpsSortedIndent2(nested),
              "[\n  1,\n  [\n    true,\n    null\n  ],\n  [],\n  {}\n]");

    const JSONValue members = JSONValue::object({{"b", JSONValue::integer(1)}, {"a", JSONValue::object({})}});
    EXPECT_EQ(PythonJSON::dumpsCanonical(members), R"({"a":{},"b":1})");
    EXPECT_EQ(PythonJSON::dumpsSortedIndent2(members), "{\n  \"a\": {},\n  \"b\": 1\n}");

    // A scalar on its own is just the scalar, in both forms, and nothing ends with a line feed.
    EXPECT_EQ(PythonJSON::dumpsSortedIndent2(JSONValue::string("x")), "\"x\"");
    EXPECT_EQ(PythonJSON::dumpsSortedIndent2(JSONValue::number("-1.5e3")), "-1.5e3");
    EXPECT_EQ(PythonJSON::dumpsSortedIndent2(JSONValue::object({{"k", JSONValue::array({})}})),
              "{\n  \"k\": []\n}");
}

TEST(PythonJSONWriter, EscapesExactlyWhatPythonEscapes) {
    std::string allControls;
    for (char c = 0; c < 0x20; ++c) {
        allControls += c;
    }
    EXPECT_EQ(PythonJSON::dumpsCanonical(JSONValue::string(allControls)),
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\"");
    // Quote and backslash escaped; slash, DEL, U+2028, U+2029, CJK and astral characters raw.
    const std::string raw = "\"\\/\x7f\u2028\u2029中文\U0001F600";
    EXPECT_EQ(PythonJSON::dumpsCanonical(JSONValue::string(raw)),
              "\"\\\"\\\\/\x7f\u2028\u2029中文\U0001F600\"");
    EXPECT_EQ(PythonJSON::dumpsCanonical(JSONValue::object({{"a\"\n", JSONValue::null()}})),
              R"({"a\"\n":null})");
}

TEST(PythonJSONWriter, OrdersKeysByCodePoint) {
    Object members;
    for (const char* key : {"a", "B", "_", "\u00e9", "1", "", "aa", "\uffff", "\U0001F600", "\u00ff"}) {
        members.emplace(key, JSONValue::null());
    }
    // U+FFFF before U+1F600: an order by UTF-16 units would put the emoji's surrogates first.
    EXPECT_EQ(PythonJSON::dumpsCanonical(JSONValue::object(members)),
              "{\"\":null,\"1\":null,\"B\":null,\"_\":null,\"a\":null,\"aa\":null,\"\u00e9\":null,"
              "\"\u00ff\":null,\"\uffff\":null,\"\U0001F600\":null}");
}

TEST(PythonJSONWriter, WritesInvalidUTF8AsItsLossyDecodingInDecodedOrder) {
    // In bytes "\xef\xbf\xbf" (U+FFFF) sorts before "\xff"; decoded, U+FFFD comes first.
    const JSONValue value =
        JSONValue::object({{"\xff", JSONValue::string("a\xc3")}, {"\xef\xbf\xbf", JSONValue::integer(2)}});
    EXPECT_EQ(PythonJSON::dumpsCanonical(value), "{\"\ufffd\":\"a\ufffd\",\"\uffff\":2}");
}

TEST(PythonJSONWriter, WritesValuesNestedBeyondTheReaderLimit) {
    constexpr int depth = 1000;
    JSONValue value = JSONValue::integer(7);
    for (int i = 0; i < depth; ++i) {
        value = JSONValue::array({std::move(value)});
    }
    EXPECT_EQ(PythonJSON::dumpsCanonical(value), std::string(depth, '[') + "7" + std::string(depth, ']'));
    const std::string indented = PythonJSON::dumpsSortedIndent2(value);
    EXPECT_EQ(indented.substr(indented.size() - 6), "\n  ]\n]");
    EXPECT_NE(indented.find("\n" + std::string(2 * depth, ' ') + "7\n"), std::string::npos);
}

TEST(PythonJSONReader, KeepsWhatWasRead) {
    struct Case {
        const char* input;
        const char* written;
    };
    const Case cases[] = {
        {"1.50", "1.50"},
        {"-0", "-0"},
        {"1E3", "1E3"},
        {"-0.0e-00", "-0.0e-00"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {R"("\u0000")", R"("\u0000")"},
        {R"("\/\"\\\b\f\n\r\t")", R"("/\"\\\b\f\n\r\t")"},
        {R"("\ud83d\ude00")", "\"\U0001F600\""},
        {R"("\u00E9\u4e2D")", "\"\u00e9\u4e2d\""},
        // Longer than a node holds, with escapes of every written length.
        {R"("a long text \u0001\"\\\n\u0008\/\u00e9 and more")",
         R"("a long text \u0001\"\\\n\b/é and more")"},
        {"\"\u00a0\x7f\u2028\"", "\"\u00a0\x7f\u2028\""},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {" \t\r\n[ 1 , { \"k\" : [ ] } ]\n", R"([1,{"k":[]}])"},
        {"true", "true"},
        {"null", "null"},
        {"\"\"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(roundTrip(c.input), c.written);
    }
}

TEST(PythonJSONReader, ReportsTheFirstFaultWithItsMessage) {
    struct Case {
        std::string input;
        const char* message;
    };
    const Case cases[] = {
        {"", "unexpected end of input"},
        {"   ", "unexpected end of input"},
        {"[", "unexpected end of input"},
        {"[1,", "unexpected end of input"},
        {R"({"a":)", "unexpected end of input"},
        {"\xef\xbb\xbf{}", "invalid number"},
        {"\u00a0 1", "invalid number"},
        {"1 2", "trailing data after JSON value"},
        {"01", "trailing data after JSON value"},
        {"nullx", "trailing data after JSON value"},
        {"[1 2]", "expected ',' or ']' in array"},
        {"[1", "expected ',' or ']' in array"},
        {"[1,]", "invalid number"},
        {"]", "invalid number"},
        {"{,}", "expected string key"},
        {R"({"a":1,})", "expected string key"},
        {"{", "expected string key"},
        {"{a:1}", "expected string key"},
        {R"({"a" 1})", "expected ':' after key"},
        {R"({"a")", "expected ':' after key"},
        {R"({"a":1 "b":2})", "expected ',' or '}' in object"},
        {R"({"a":1)", "expected ',' or '}' in object"},
        {"-", "invalid number"},
        {"-a", "invalid number"},
        {"+1", "invalid number"},
        {".5", "invalid number"},
        {"NaN", "invalid number"},
        {"1.", "invalid fraction"},
        {"1.e5", "invalid fraction"},
        {"1e", "invalid exponent"},
        {"1e+", "invalid exponent"},
        {"1E-x", "invalid exponent"},
        {"nul", "invalid literal, expected null"},
        {"nan", "invalid literal, expected null"},
        {"tru", "invalid literal, expected true"},
        {"trUe", "invalid literal, expected true"},
        {"fals\u00e9", "invalid literal, expected false"},
        {"\"", "unterminated string"},
        {"\"abc", "unterminated string"},
        {"\"a\tb\"", "unescaped control character in string"},
        {std::string("\"a\0b\"", 5), "unescaped control character in string"},
        {"\"\\", "unterminated escape"},
        {R"("\x")", "invalid escape sequence"},
        {"\"\\\u00e9\"", "invalid escape sequence"},
        {R"("\u12")", "truncated unicode escape"},
        // Code points are counted, not bytes: three code points (four bytes) are left after the `u`.
        {"\"\\u1\u00e9\"", "truncated unicode escape"},
        {"\"\\u12\u00e9\"", "invalid hex digit"},
        {R"("\u12G4")", "invalid hex digit"},
        {R"("\ud800")", "unpaired surrogate"},
        {R"("\ud800)", "unpaired surrogate"},
        {R"("\ud800\n")", "unpaired surrogate"},
        {R"("\ud800\u")", "truncated unicode escape"},
        {R"("\ud800\u0041")", "invalid low surrogate"},
        {R"("\udbff\ud800")", "invalid low surrogate"},
        {R"("\udc00")", "invalid unicode escape"},
        {std::string(PythonJSON::maxNestingDepth + 1, '['), "nesting too deep"},
        {std::string(1000000, '['), "nesting too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size() > 40 ? c.input.substr(0, 40) + "..." : c.input);
        EXPECT_EQ(syntaxMessage(c.input), c.message);
    }
}

TEST(PythonJSONReader, AcceptsNestingUpToTheLimit) {
    const std::size_t limit = PythonJSON::maxNestingDepth;
    const std::string arrays = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_EQ(roundTrip(arrays), arrays);

    std::string objects;
    for (std::size_t i = 0; i < limit; ++i) {
        objects += "{\"k\":";
    }
    objects += "0" + std::string(limit, '}');
    EXPECT_EQ(roundTrip(objects), objects);
    EXPECT_EQ(syntaxMessage("[" + objects + "]"), "nesting too deep");
}

TEST(PythonJSONReader, RefusesTextThatIsNotUTF8) {
    for (const std::string bytes : {"\xff", "\"\xc3\"", "\"\xed\xa0\x80\"", "[\"\xc0\xaf\"]"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THROW(PythonJSON::parseBytes(bytes), PythonJSONError);
        EXPECT_EQ(syntaxMessage(bytes), "<invalidUTF8>");
    }
    EXPECT_EQ(PythonJSON::parseBytes("{\"\u00e9\":[1]}"), PythonJSON::parse("{\"\u00e9\":[1]}"));
}

TEST(PythonJSONReader, ReportsInvalidUTF8WhereverItLies) {
    const std::string as(40, 'a');
    std::string es;
    for (int i = 0; i < 20; ++i) {
        es += "\u00e9";
    }
    struct Case {
        std::string input;
        const char* message;  // "<invalidUTF8>" for that error
    };
    const Case cases[] = {
        {"[1 2, \"\xff\"]", "<invalidUTF8>"},  // after the first syntax fault
        {"[1 2] \xff", "<invalidUTF8>"},
        {"{\"a\":1} \xe4\xb8", "<invalidUTF8>"},
        {"\"" + as + "\xed\xa0\x80\"", "<invalidUTF8>"},
        {"\"" + es + "\xc3\"", "<invalidUTF8>"},
        {"[\"a\\u00e9\xf4\x90\x80\x80\"]", "<invalidUTF8>"},
        {"\"" + as + "\xe4\xb8", "<invalidUTF8>"},
        {"[1, \u00e9]", "invalid number"},
        {"\"" + as + "\x01\"", "unescaped control character in string"},
        {"\"" + es + "\"x", "trailing data after JSON value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(syntaxMessage(c.input), c.message);
    }
}

TEST(PythonJSONReader, ReadsDenseAndLargeTexts) {
    std::string dense = "[";
    for (int i = 0; i < 50000; ++i) {
        dense += "[],{},0,";
    }
    dense += "\"\"]";
    EXPECT_EQ(roundTrip(dense), dense);

    std::string large = "{";
    for (int i = 0; large.size() < (5u << 20); ++i) {
        large += "\"k" + std::to_string(i) + "\":[\"" + std::string(100, 'x') +
                 "\\n\u00e9\",{\"b\":true,\"a\":null}],";
    }
    large += "\"k\":0}";
    const JSONValue value = PythonJSON::parse(large);
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(*value["k"]->numberText(), "0");
    EXPECT_EQ(*(*value["k0"]->arrayValue())[0].stringValue(), std::string(100, 'x') + "\n\u00e9");
    EXPECT_EQ(PythonJSON::parse(PythonJSON::dumpsCanonical(value)), value);
}

TEST(PythonJSONError, TextFormsAndEquality) {
    EXPECT_STREQ(PythonJSONError::invalidUTF8().what(), "invalidUTF8");
    EXPECT_STREQ(PythonJSONError::syntax("invalid number").what(), "syntax(\"invalid number\")");
    EXPECT_EQ(PythonJSONError::syntax("a"), PythonJSONError::syntax("a"));
    EXPECT_FALSE(PythonJSONError::syntax("a") == PythonJSONError::syntax("b"));
    EXPECT_FALSE(PythonJSONError::syntax("") == PythonJSONError::invalidUTF8());
}

TEST(JSONValue, PythonInt) {
    struct Case {
        const char* literal;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"1.0", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(PythonJSON::parse(c.literal).pythonInt(), c.expected);
    }
    EXPECT_EQ(JSONValue::string("5").pythonInt(), std::nullopt);
    EXPECT_EQ(JSONValue::boolean(true).pythonInt(), std::nullopt);
    EXPECT_EQ(JSONValue::integer(INT64_MIN).pythonInt(), INT64_MIN);
    EXPECT_EQ(*JSONValue::integer(-15).numberText(), "-15");
}

TEST(JSONValue, NumberFactoryTakesOnlyWholeLiterals) {
    for (const char* valid : {"0", "-0", "1.50", "1E3", "-1.5e+10", "2e-0"}) {
        SCOPED_TRACE(valid);
        EXPECT_EQ(*JSONValue::number(valid).numberText(), valid);
    }
    for (const char* invalid :
         {"", "-", "01", "+1", ".5", "1.", "1e", "1e+", " 1", "1 ", "NaN", "0x10", "1_0"}) {
        SCOPED_TRACE(invalid);
        EXPECT_THROW(JSONValue::number(invalid), std::invalid_argument);
    }
}

TEST(JSONValue, EqualityAndAccessors) {
    EXPECT_NE(JSONValue::number("1"), JSONValue::number("1.0"));
    EXPECT_NE(JSONValue::number("0"), JSONValue::number("-0"));
    EXPECT_NE(JSONValue::number("1"), JSONValue::string("1"));
    EXPECT_EQ(PythonJSON::parse(R"({"b":[1,"x"],"a":null})"),
              JSONValue::object({{"a", JSONValue::null()},
                                 {"b", JSONValue::array({JSONValue::integer(1), JSONValue::string("x")})}}));

    const JSONValue object = PythonJSON::parse(R"({"s":"t","n":2})");
    ASSERT_NE(object["s"], nullptr);
    EXPECT_EQ(*object["s"]->stringValue(), "t");
    EXPECT_EQ(object["missing"], nullptr);
    EXPECT_EQ(object["n"]->stringValue(), nullptr);  // a number's text is no string
    EXPECT_TRUE(object.isObject());
    EXPECT_EQ(object.arrayValue(), nullptr);

    const JSONValue array = JSONValue::array({JSONValue::string("s")});
    EXPECT_EQ(array["s"], nullptr);
    EXPECT_EQ(array.objectValue(), nullptr);
    EXPECT_FALSE(array.isObject());
    EXPECT_EQ(JSONValue::string("x").boolValue(), std::nullopt);
    EXPECT_EQ(JSONValue::boolean(false).boolValue(), false);
}

TEST(JSONValue, ReadContainersBehaveAsValues) {
    const JSONValue read = PythonJSON::parse(R"({"z":[1,{"k":"v"}],"a":"x","z":[2]})");
    ASSERT_NE(read["z"], nullptr);
    EXPECT_EQ(*read["z"], JSONValue::array({JSONValue::integer(2)}));  // the last occurrence wins
    ASSERT_EQ(read.objectValue()->size(), 2u);
    EXPECT_EQ(read.objectValue()->begin()->first, "a");
    EXPECT_EQ(read.kind(), JSONValue::Kind::object);
    EXPECT_EQ(read.arrayValue(), nullptr);

    JSONValue copy = read;
    JSONValue::Object edited = *copy.objectValue();
    edited.erase("a");
    EXPECT_EQ(read.objectValue()->size(), 2u);
    JSONValue moved = std::move(copy);
    EXPECT_EQ(moved, read);
    copy = moved;
    EXPECT_EQ(copy, read);
    JSONValue alone = PythonJSON::parse("[1]");
    { JSONValue taken = std::move(alone); }
    EXPECT_EQ(alone.kind(), JSONValue::Kind::array);  // still a value once what took its place is gone
    EXPECT_NE(JSONValue::object(edited), read);

    // A member taken out lives on without the value it was read with.
    JSONValue inner;
    {
        const JSONValue document = PythonJSON::parse(R"({"x":{"y":[true,"\n"]}})");
        inner = *document["x"];
    }
    EXPECT_EQ(*inner["y"]->arrayValue()->front().boolValue(), true);
    // Read parts inside a value built in code are written like the rest.
    const JSONValue mixed = JSONValue::object({{"r", inner}, {"b", JSONValue::array({inner, read})}});
    EXPECT_EQ(PythonJSON::dumpsCanonical(mixed),
              R"({"b":[{"y":[true,"\n"]},{"a":"x","z":[2]}],"r":{"y":[true,"\n"]}})");
}

TEST(JSONValue, ReadContainersBuildTheirMapOnceForAllThreads) {
    const JSONValue read = PythonJSON::parse(R"({"b":[1,2],"a":{"c":null}})");
    std::vector<const JSONValue::Object*> seen(8);
    {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            threads.emplace_back([&read, &seen, i] { seen[i] = read.objectValue(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    for (const auto* members : seen) {
        EXPECT_EQ(members, seen[0]);
    }
    EXPECT_EQ(seen[0]->size(), 2u);
}

}  // namespace
}  // namespace kestrune
