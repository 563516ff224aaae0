#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/JSONValue.h"

// Model ids of a model-list answer, and the test for a GPT model.
namespace kestrune::ModelsResponseParser {

// The trimmed ids in answer order, duplicates kept: the items of the first array under "data", "models",
// "items" or "list" (searched to a depth of five objects), of the answer itself when it is an array, or the
// answer object as the one item. A text item is an id; an object item gives its first non-blank text among
// "id", "model", "name", "model_name", "modelId". Nested arrays are not items.
std::vector<std::string> extractModelIds(const JSONValue* value);
inline std::vector<std::string> extractModelIds(const std::optional<JSONValue>& value) {
    return extractModelIds(value ? &*value : nullptr);
}
// The trimmed, lower-cased id contains "gpt".
bool isGptModel(std::string_view id);
// The first GPT model id, unchanged.
std::optional<std::string> firstGptModel(const std::vector<std::string>& ids);

}  // namespace kestrune::ModelsResponseParser
