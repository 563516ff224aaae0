/*
 * Tests NewApiWire's lenient reading of JSON answers. It covers parsing a body that may not be
 * JSON, picking an error message, Python-style truthiness, number and string conversion,
 * collecting session mappings and searching them for fields, and locating the token array. J
 * parses case text with PythonJSON, and value turns the empty text into an absent optional so each
 * table can cover the missing case. Expected text uses Python spellings such as "True" and "None",
 * and compact JSON with sorted keys.
 */
#include "NewAPI/NewApiWire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NewAPI/NewApiWireKeys.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

JSONValue J(std::string_view text) {
    return PythonJSON::parse(text);
}

// An absent value is written as the empty text in these tables.
std::optional<JSONValue> value(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return J(text);
}

TEST(NewApiWire, ParsesAnswerBodies) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<JSONValue> expected;
    };
    // A body that fails to parse comes back whole as a JSON string rather than an error. JSON
    // null, blank and empty bodies all become absent.
    const Case cases[] = {
        {"object", R"({"a":1})", J(R"({"a":1})")},
        {"surrounding blanks are not trimmed away before parsing", " [1] \n", J("[1]")},
        {"not JSON: the whole text as a string", "<html> 502 </html>\n",
         JSONValue::string("<html> 502 </html>\n")},
        {"truncated JSON", R"({"a":)", JSONValue::string(R"({"a":)")},
        {"JSON null", "null", std::nullopt},
        {"blank", " \n\t\r\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"string", R"("x")", JSONValue::string("x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NewApiWire::parseJsonResponse(c.text), c.expected);
    }
}

TEST(NewApiWire, PicksTheErrorText) {
    struct Case {
        std::string answer;
        std::string expected;
    };
    // Candidates are tried in order: the top-level "message" string, then "error" if it is a
    // string or its "message" if it is an object. Each candidate is trimmed and skipped when it is
    // blank or not a string. A bare JSON string answer is itself the candidate. Anything else,
    // including numbers, booleans, arrays and other keys such as "detail", yields the fallback.
    const Case cases[] = {
        {"", "fallback"},
        {R"({"message":" bad key "})", "bad key"},
        {R"({"message":" ","error":{"message":" bad key "}})", "bad key"},
        {R"({"message":3,"error":"quota"})", "quota"},
        {R"({"message":"","error":" "})", "fallback"},
        {R"({"error":5})", "fallback"},
        {R"({"error":{"message":5}})", "fallback"},
        {R"({"error":{"message":null}})", "fallback"},
        {R"({"error":{}})", "fallback"},
        {R"({"error":null})", "fallback"},
        {R"({"detail":"x"})", "fallback"},
        {R"(" oops ")", "oops"},
        {R"(" ")", "fallback"},
        {R"(["message"])", "fallback"},
        {"12", "fallback"},
        {"true", "fallback"},
        {"null", "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(NewApiWire::errorMessage(value(c.answer), "fallback"), c.expected);
    }
}

TEST(NewApiWire, TruthinessFollowsPython) {
    struct Case {
        std::string value;
        bool expected;
    };
    // Zero in any spelling is false, including 1e-400, which parses to zero, while 1e400 parses to
    // infinity and is true. Strings, arrays and objects are true when non-empty, so "0", " " and
    // {"a":null} are true.
    const Case cases[] = {
        {"", false},     {"null", false},   {"false", false}, {"true", true},          {"0", false},
        {"0.0", false},  {"-0", false},     {"0e10", false},  {"1e-9", true},          {"-2", true},
        {"1e400", true}, {"1e-400", false}, {R"("0")", true}, {R"("")", false},        {R"(" ")", true},
        {"[]", false},   {"[0]", true},     {"{}", false},    {R"({"a":null})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.empty() ? "absent" : c.value);
        EXPECT_EQ(NewApiWire::truthy(value(c.value)), c.expected);
    }
}

TEST(NewApiWire, ReadsNumbersLeniently) {
    struct Case {
        std::string value;
        std::optional<std::int64_t> numeric;
        std::optional<std::int64_t> pyInt;
    };
    // numericValue accepts only JSON numbers and truncates toward zero (-12.9 gives -12, -0.5
    // gives 0), with no result outside the 64-bit range. pyInt also takes booleans as 1 and 0, and
    // strings holding an optionally signed integer with surrounding blanks, but no fraction or
    // exponent and nothing that overflows 64 bits.
    const Case cases[] = {
        {"12", 12, 12},
        {"-12.9", -12, -12},
        {"7.9", 7, 7},
        {"1e3", 1000, 1000},
        {"1e30", std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt},
        {"9223372036854775807", INT64_MAX, INT64_MAX},
        {"-9223372036854775808", INT64_MIN, INT64_MIN},
        {"9223372036854775808", std::nullopt, std::nullopt},  // as a double: 2^63, just outside
        {"-9223372036854775809", INT64_MIN, INT64_MIN},       // as a double: -2^63, just inside
        {"-0.5", 0, 0},
        {R"("12")", std::nullopt, 12},
        {R"(" 12 ")", std::nullopt, 12},
        {R"("+12")", std::nullopt, 12},
        {R"("-12")", std::nullopt, -12},
        {R"("+-12")", std::nullopt, std::nullopt},
        {R"("12.5")", std::nullopt, std::nullopt},
        {R"("1e3")", std::nullopt, std::nullopt},
        {R"("")", std::nullopt, std::nullopt},
        {R"("99999999999999999999")", std::nullopt, std::nullopt},
        {"true", std::nullopt, 1},
        {"false", std::nullopt, 0},
        {"null", std::nullopt, std::nullopt},
        {"[1]", std::nullopt, std::nullopt},
        {R"({"a":1})", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.empty() ? "absent" : c.value);
        EXPECT_EQ(NewApiWire::numericValue(value(c.value)), c.numeric);
        EXPECT_EQ(NewApiWire::pyInt(value(c.value)), c.pyInt);
    }
}

TEST(NewApiWire, TurnsValuesIntoText) {
    struct Case {
        std::string value;
        std::string pyStr;
        std::optional<std::string> optionalString;
    };
    // pyStr keeps a string's text and a number's written text ("1.50", "-0"). It spells booleans
    // and null the Python way and writes containers as compact JSON with sorted keys.
    // optionalString returns only strings, trimmed, and nothing for blank strings or any
    // non-string.
    const Case cases[] = {
        {R"(" a ")", " a ", "a"},
        {R"(" ")", " ", std::nullopt},
        {"1.50", "1.50", std::nullopt},
        {"-0", "-0", std::nullopt},
        {"true", "True", std::nullopt},
        {"false", "False", std::nullopt},
        {"null", "None", std::nullopt},
        {R"({"b": [1, "é"], "a": {}})", R"({"a":{},"b":[1,"é"]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NewApiWire::pyStr(J(c.value)), c.pyStr);
        EXPECT_EQ(NewApiWire::optionalString(J(c.value)), c.optionalString);
    }
    EXPECT_EQ(NewApiWire::optionalString(std::optional<JSONValue>()), std::nullopt);
}

TEST(NewApiWire, FindsSessionFieldsMappingMajor) {
    // sessionMappings yields the answer itself, then its "user" and "data" members, which are
    // objects. The "session" member is a string and is left out.
    const JSONValue answer = J(R"({"name":"outer","user":{"username":"inner","public_id":7},
                                   "session":"not an object","data":{"display_name":" D "}})");
    const auto mappings = NewApiWire::sessionMappings(answer);
    ASSERT_EQ(mappings.size(), 3u);
    EXPECT_EQ(mappings[0], answer);
    EXPECT_EQ(mappings[1], *answer["user"]);
    EXPECT_EQ(mappings[2], *answer["data"]);

    // firstString goes mapping by mapping and, within each, through the keys in order. So the
    // outer "name" wins over the inner "username". Values are converted to text and trimmed, so 7
    // becomes "7" and " D " becomes "D". No mapping has a group key, so the last search yields
    // nothing.
    EXPECT_EQ(NewApiWire::firstString(mappings, NewApiWireKeys::sessionUsernameKeys), "outer");
    EXPECT_EQ(NewApiWire::firstString(mappings, NewApiWireKeys::sessionPublicIdKeys), "7");
    EXPECT_EQ(NewApiWire::firstString(mappings, NewApiWireKeys::sessionDisplayNameKeys), "D");
    EXPECT_EQ(NewApiWire::firstString(mappings, NewApiWireKeys::tokenGroupKeys), std::nullopt);

    struct Case {
        std::string mapping;
        std::optional<std::string> expected;
    };
    // Null and blank values pass on to the next key. Other values are written as text, so even a
    // falsy 0 gives "0" and an object gives sorted JSON. An array or a bare string is not
    // searched.
    const Case cases[] = {
        {R"({"group":true})", "True"},
        {R"({"group":null,"group_name":"g"})", "g"},
        {R"({"group":"  ","groupName":" g "})", "g"},
        {R"({"group":{"b":1,"a":2}})", R"({"a":2,"b":1})"},
        {R"({"modelGroup":0})", "0"},
        {R"([{"group":"in an array"}])", std::nullopt},
        {R"("group")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapping);
        EXPECT_EQ(NewApiWire::firstString({J(c.mapping)}, NewApiWireKeys::tokenGroupKeys), c.expected);
    }

    // An array answer or an absent one yields no mappings.
    EXPECT_TRUE(NewApiWire::sessionMappings(J("[{}]")).empty());
    EXPECT_TRUE(NewApiWire::sessionMappings(std::optional<JSONValue>()).empty());
}

TEST(NewApiWire, FindsTheTokenArray) {
    struct Case {
        std::string answer;
        std::string expected;  // the items as an array
    };
    // A top-level array is used as is. Otherwise the first member holding an array is used, with
    // "items" taken over "tokens" and "list" over "data", and members that are objects or null are
    // passed over. Arrays nested deeper are not searched, and anything else gives an empty list.
    const Case cases[] = {
        {"[1,2]", "[1,2]"},
        {R"({"items":[1],"tokens":[2]})", "[1]"},
        {R"({"items":{"x":1},"tokens":[2]})", "[2]"},
        {R"({"list":[3],"data":[4]})", "[3]"},
        {R"({"items":null,"data":[4]})", "[4]"},
        {R"({"data":{"items":[5]}})", "[]"},
        {R"({})", "[]"},
        {R"("items")", "[]"},
        {"", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.empty() ? "absent" : c.answer);
        // tokenItems returns a vector, wrapped here in a JSON array so it can be compared with the
        // expected text.
        EXPECT_EQ(JSONValue::array(NewApiWire::tokenItems(value(c.answer))), J(c.expected));
    }
}

}  // namespace
}  // namespace kestrune
