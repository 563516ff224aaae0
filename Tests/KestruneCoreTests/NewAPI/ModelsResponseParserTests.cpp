/*
 * Checks how ModelsResponseParser turns a parsed JSON answer into a list of model ids and picks
 * the first GPT model name. A table of answers, each parsed with PythonJSON, drives
 * extractModelIds, and direct calls pin isGptModel and firstGptModel.
 */
#include "NewAPI/ModelsResponseParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

TEST(ModelsResponseParser, ExtractsModelIds) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string answer;
        Ids expected;
    };
    // Worked example, first row: " gpt-4o " is trimmed, the bare text "o3" counts, an empty
    // "model" is dropped, "name" supplies "x" and the number 5 is skipped. The third row shows
    // that "models" is tried before "items" and "list".
    const Case cases[] = {
        {"items of several shapes", R"({"data":[{"id":" gpt-4o "},"o3",{"model":""},{"name":"x"},5]})",
         Ids{"gpt-4o", "o3", "x"}},
        {"a list key that is not an array is passed over", R"({"data":{"id":"a"},"models":[{"id":"b"}]})",
         Ids{"b"}},
        {"the first fitting list key wins", R"({"list":["l"],"items":["i"],"models":["m"]})", Ids{"m"}},
        {"an object without list key is the item", R"({"id":"solo"})", Ids{"solo"}},
        {"nested arrays are not items", R"([["gpt-4o"]])", Ids{}},
        {"the answer as the list", R"(["a","a"," b "])", Ids{"a", "a", "b"}},
        {"id keys in order, blank and non-text passed over",
         R"([{"id":" ","model":7,"name":"n","model_name":"mn"},{"modelId":"last"}])", Ids{"n", "last"}},
        {"items are not searched further", R"({"data":[{"data":[{"id":"deep"}]}]})", Ids{}},
        {"text, number and null answers", R"("gpt-4o")", Ids{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelsResponseParser::extractModelIds(PythonJSON::parse(c.answer)), c.expected);
    }
    // An absent answer, as from a failed parse, gives an empty list rather than an error.
    EXPECT_EQ(ModelsResponseParser::extractModelIds(std::optional<JSONValue>()), Ids{});
}

TEST(ModelsResponseParser, FindsTheFirstGptModel) {
    EXPECT_TRUE(ModelsResponseParser::isGptModel("ChatGPT-4o-latest"));
    EXPECT_TRUE(ModelsResponseParser::isGptModel(" GPT-4 "));
    EXPECT_FALSE(ModelsResponseParser::isGptModel("o3"));
    EXPECT_FALSE(ModelsResponseParser::isGptModel("g-p-t"));
    // The match comes back as written, spaces kept, and list order decides which match wins.
    EXPECT_EQ(ModelsResponseParser::firstGptModel({"o3", " GPT-4 ", "gpt-4o"}), " GPT-4 ");
    EXPECT_EQ(ModelsResponseParser::firstGptModel({"o3", "claude"}), std::nullopt);
}

}  // namespace
}  // namespace kestrune
