/*
 * Walks a parsed model-list answer and collects model ids in order. At each object level it
 * follows only the first listed key that holds an array, and it stops at depth five. The GPT
 * helpers then match ids by substring.
 */
#include "NewAPI/ModelsResponseParser.h"

#include <array>

#include "Support/Unicode.h"

namespace kestrune::ModelsResponseParser {

namespace {

constexpr int maxDepth = 5;
constexpr std::array<std::string_view, 4> listKeys = {"data", "models", "items", "list"};
constexpr std::array<std::string_view, 5> idKeys = {"id", "model", "name", "model_name", "modelId"};

// A text item is trimmed and kept when not blank. In an object, the first id key whose text is not
// blank wins, so {"id":" ","name":"x"} gives "x"; any other kind of value adds nothing.
void collectItem(const JSONValue& value, std::vector<std::string>& into) {
    if (const std::string* text = value.stringValue()) {
        std::string id = Unicode::trimWhitespaceAndNewlines(*text);
        if (!id.empty()) {
            into.push_back(std::move(id));
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    for (const std::string_view key : idKeys) {
        const JSONValue* member = value[key];
        const std::string* text = member != nullptr ? member->stringValue() : nullptr;
        if (text == nullptr) {
            continue;
        }
        std::string id = Unicode::trimWhitespaceAndNewlines(*text);
        if (!id.empty()) {
            into.push_back(std::move(id));
            return;
        }
    }
}

// Keys are tried in listKeys order and only the first array found is followed, one level deeper.
// An object without one becomes a single item itself, and elements inside an array go to
// collectItem, so nested arrays there add nothing.
void collect(const JSONValue* value, std::vector<std::string>& into, int depth) {
    if (value == nullptr || depth >= maxDepth) {
        return;
    }
    if (const JSONValue::Array* array = value->arrayValue()) {
        for (const auto& element : *array) {
            collectItem(element, into);
        }
        return;
    }
    if (!value->isObject()) {
        return;
    }
    for (const std::string_view key : listKeys) {
        const JSONValue* member = (*value)[key];
        if (member != nullptr && member->arrayValue() != nullptr) {
            collect(member, into, depth + 1);
            return;
        }
    }
    collectItem(*value, into);
}

}  // namespace

std::vector<std::string> extractModelIds(const JSONValue* value) {
    std::vector<std::string> ids;
    collect(value, ids, 0);
    return ids;
}

bool isGptModel(std::string_view id) {
    // Starting with "gpt-" is one way of containing "gpt".
    return Unicode::lowercased(Unicode::trimWhitespaceAndNewlines(id)).find("gpt") != std::string::npos;
}

std::optional<std::string> firstGptModel(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        if (isGptModel(id)) {
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune::ModelsResponseParser
