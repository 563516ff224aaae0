#include "Configuration/ConfigTomlInspector.h"

#include <toml++/toml.h>

#include <charconv>
#include <exception>
#include <map>
#include <utility>

#include "Support/FileSystem.h"
#include "Support/JSONValue.h"
#include "Support/PythonJSON.h"
#include "Support/PythonText.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"

namespace kestrune::ConfigTomlInspector {
namespace {

struct Patterns {
    Regex tableHeader{R"re(^\[\s*([^\]]+?)\s*\]\s*(?:#.*)?$)re"};
    Regex providerTableName{R"re(^model_providers\.([A-Za-z0-9_-]+)$)re"};
    Regex keyAssignment{R"re(^([A-Za-z0-9_-]+)\s*=)re"};
    Regex providerHeader{R"re(^\[\s*model_providers\.([A-Za-z0-9_-]+)\s*\]\s*(?:#.*)?$)re"};
    Regex anyHeader{R"re(^\[.+\]\s*(?:#.*)?$)re"};
    Regex baseUrlLine{R"re(^\s*base_url\s*=)re"};
    Regex baseUrlValue{R"re(^(\s*base_url\s*=\s*)("[^"]*"|'[^']*')(\s*(?:#.*)?)$)re"};
    Regex baseUrlPrefix{R"re(^(\s*base_url\s*=\s*))re"};
};

// Compiled once; a function-local static is initialised safely when several threads arrive together.
const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Group 0 to the last group; a group that took no part in the match is the empty text.
std::optional<std::vector<std::string>> captureGroups(const Regex& regex, std::string_view text) {
    auto match = regex.firstMatch(text);
    if (!match) {
        return std::nullopt;
    }
    std::vector<std::string> groups;
    groups.reserve(match->groups.size());
    for (const auto& group : match->groups) {
        groups.push_back(group ? group->text : std::string());
    }
    return groups;
}

std::string trimmed(std::string_view text) {
    return Unicode::trimWhitespaceAndNewlines(text);
}

std::string trimmedLeading(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t next = offset;
        if (!Unicode::isWhitespaceOrNewline(Unicode::decodeNext(text, next))) {
            break;
        }
        offset = next;
    }
    return std::string(text.substr(offset));
}

std::string normalisedLineEnds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            result.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string decimal(std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string parseErrorDescription(const toml::parse_error& error) {
    std::string description(error.description());
    const auto& begin = error.source().begin;
    if (begin.line > 0) {
        description += " (at line " + decimal(begin.line) + ", column " + decimal(begin.column) + ")";
    }
    return description;
}

// Integers, Booleans, floats, arrays, tables, dates and times all count as "no string here".
std::optional<std::string> stringValue(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (const auto* value = node->as_string()) {
        return value->get();
    }
    return std::nullopt;
}

class OrderedCounter {
public:
    void bump(const std::string& key) {
        auto [position, inserted] = counts_.try_emplace(key, 0);
        if (inserted) {
            order_.push_back(key);
        }
        ++position->second;
    }
    int count(const std::string& key) const {
        const auto position = counts_.find(key);
        return position == counts_.end() ? 0 : position->second;
    }
    const std::vector<std::string>& order() const { return order_; }

private:
    std::vector<std::string> order_;
    std::map<std::string, int> counts_;
};

std::string tableNotLocatedMessage(std::string_view providerId) {
    return "无法唯一定位 [model_providers." + std::string(providerId) + "]，已跳过写入。";
}

std::string baseUrlNotLocatedMessage(std::string_view providerId) {
    return "无法唯一定位 [model_providers." + std::string(providerId) + "] 内的 base_url，已跳过写入。";
}

ConfigState stateWithCode(std::string_view code) {
    ConfigState state;
    state.exists = true;
    state.isFile = true;
    state.codes.emplace_back(code);
    return state;
}

}  // namespace

std::string rstripSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return std::string(text);
}

ConfigState inspectConfigText(std::string_view rawText) {
    const std::string text = normalisedLineEnds(rawText);
    const auto duplicateKeys = scanConfigDuplicates(text);
    const auto withDuplicates = [&](ConfigState state) {
        state.duplicateKeys = duplicateKeys;
        return state;
    };

    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        auto state = stateWithCode(ConfigStateCodes::tomlInvalid);
        if (!duplicateKeys.empty()) {
            state.codes.emplace_back(ConfigStateCodes::duplicates);
        }
        state.error = parseErrorDescription(error);
        return withDuplicates(std::move(state));
    }

    const auto model = stringValue(root, "model");
    const auto candidate = stringValue(root, "model_provider");
    if (!candidate || trimmed(*candidate).empty()) {
        auto state = stateWithCode(ConfigStateCodes::modelProviderMissing);
        state.model = model;
        return withDuplicates(std::move(state));
    }

    const auto finish = [&](std::string_view code, std::optional<std::string> baseUrl) {
        auto state = stateWithCode(code);
        state.model = model;
        state.providerId = candidate;
        state.baseUrl = std::move(baseUrl);
        return withDuplicates(std::move(state));
    };
    const std::string& providerId = *candidate;
    const toml::table* providers = root.get_as<toml::table>("model_providers");
    if (providers == nullptr || !providers->contains(providerId)) {
        return finish(ConfigStateCodes::providerMissing, std::nullopt);
    }
    const toml::table* provider = providers->get_as<toml::table>(providerId);
    if (provider == nullptr) {
        return finish(ConfigStateCodes::providerInvalid, std::nullopt);
    }
    const auto baseUrl = stringValue(*provider, "base_url");
    if (!baseUrl || trimmed(*baseUrl).empty()) {
        return finish(ConfigStateCodes::baseUrlMissing, std::nullopt);
    }
    auto state = finish(ConfigStateCodes::ok, rstripSlashes(*baseUrl));
    if (!duplicateKeys.empty()) {
        state.codes.emplace_back(ConfigStateCodes::duplicates);
    }
    return state;
}

ConfigState readConfigState(const std::string& path) {
    ConfigState state;
    try {
        state.exists = FileSystem::exists(path);
        if (!state.exists) {
            state.codes.emplace_back(ConfigStateCodes::missing);
        } else if (!FileSystem::isRegularFile(path)) {
            // A folder, or anything else that is not a plain file (a FIFO would block the read forever).
            state.codes.emplace_back(ConfigStateCodes::notFile);
        } else {
            state.isFile = true;
            std::string text;
            try {
                text = PythonText::readText(path);
            } catch (const std::exception& error) {
                state.codes.emplace_back(ConfigStateCodes::readFailed);
                state.error = error.what();
                state.path = path;
                return state;
            }
            state = inspectConfigText(text);
        }
    } catch (const std::exception& error) {
        state = stateWithCode(ConfigStateCodes::readFailed);
        state.error = error.what();
    }
    state.path = path;
    return state;
}

std::vector<std::string> scanConfigDuplicates(std::string_view text) {
    const auto& regexes = patterns();
    bool atRoot = true;
    std::optional<std::string> currentProvider;
    OrderedCounter rootKeys;
    OrderedCounter providerTables;
    OrderedCounter baseUrls;

    for (const auto& line : PythonText::splitLines(text, false)) {
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') {
            continue;
        }
        std::optional<std::vector<std::string>> header;
        std::optional<std::vector<std::string>> provider;
        std::optional<std::vector<std::string>> assignment;
        try {
            header = captureGroups(regexes.tableHeader, content);
            if (header) {
                provider = captureGroups(regexes.providerTableName, trimmed((*header)[1]));
            } else {
                assignment = captureGroups(regexes.keyAssignment, content);
            }
        } catch (const RegexLimitError&) {
            // Only a pathological line stops a match; it counts as neither a header nor a key, as any
            // other line the scan cannot read.
            continue;
        }
        if (header) {
            atRoot = false;
            if (provider) {
                currentProvider = (*provider)[1];
                providerTables.bump(*currentProvider);
            } else {
                currentProvider.reset();
            }
        } else if (assignment) {
            const std::string& key = (*assignment)[1];
            if (atRoot && (key == "model" || key == "model_provider")) {
                rootKeys.bump(key);
            }
            if (currentProvider && key == "base_url") {
                baseUrls.bump(*currentProvider);
            }
        }
    }

    std::vector<std::string> duplicates;
    for (const std::string key : {"model", "model_provider"}) {
        if (rootKeys.count(key) >= 2) {
            duplicates.push_back(key);
        }
    }
    for (const auto& provider : providerTables.order()) {
        if (providerTables.count(provider) >= 2) {
            duplicates.push_back("model_providers." + provider);
        }
    }
    for (const auto& provider : baseUrls.order()) {
        if (baseUrls.count(provider) >= 2) {
            duplicates.push_back("model_providers." + provider + ".base_url");
        }
    }
    return duplicates;
}

namespace {

// Throws RegexLimitError when a line is too pathological to classify.
BaseURLRewrite rewriteBaseURLLine(std::string_view text, std::string_view providerId,
                                  std::string_view baseUrl) {
    const auto& regexes = patterns();
    auto lines = PythonText::splitLines(text, true);
    std::optional<std::string> currentProvider;
    int headerCount = 0;
    std::vector<std::size_t> candidates;

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string content = trimmed(lines[index]);
        if (const auto header = captureGroups(regexes.providerHeader, content)) {
            currentProvider = (*header)[1];
            if (*currentProvider == providerId) {
                ++headerCount;
            }
        } else if (regexes.anyHeader.search(content)) {
            currentProvider.reset();
        } else if (currentProvider == providerId && regexes.baseUrlLine.search(lines[index])) {
            candidates.push_back(index);
        }
    }

    if (headerCount != 1) {
        return {std::string(text), tableNotLocatedMessage(providerId)};
    }
    if (candidates.size() != 1) {
        return {std::string(text), baseUrlNotLocatedMessage(providerId)};
    }

    std::string& line = lines[candidates.front()];
    std::string_view body = line;
    std::string_view ending;
    if (body.ends_with("\r\n")) {
        ending = body.substr(body.size() - 2);
    } else if (body.ends_with('\n')) {
        ending = body.substr(body.size() - 1);
    }
    body.remove_suffix(ending.size());

    const std::string newValue = PythonJSON::dumpsCanonical(JSONValue::string(std::string(baseUrl)));
    std::string newBody;
    if (const auto parts = captureGroups(regexes.baseUrlValue, body)) {
        newBody = (*parts)[1] + newValue + (*parts)[3];
    } else {
        const auto prefix = captureGroups(regexes.baseUrlPrefix, body);
        newBody = (prefix ? (*prefix)[1] : std::string("base_url = ")) + newValue;
        if (const auto hash = body.find('#'); hash != std::string_view::npos) {
            newBody += "#" + trimmedLeading(body.substr(hash + 1));
        }
    }
    line = newBody + std::string(ending);

    std::string result;
    result.reserve(text.size() + newValue.size());
    for (const auto& each : lines) {
        result += each;
    }
    return {std::move(result), std::nullopt};
}

}  // namespace

BaseURLRewrite replaceProviderBaseURLText(std::string_view text, std::string_view providerId,
                                          std::string_view baseUrl) {
    try {
        return rewriteBaseURLLine(text, providerId, baseUrl);
    } catch (const RegexLimitError&) {
        // A line too pathological to classify: the base_url line cannot be located with certainty.
        return {std::string(text), baseUrlNotLocatedMessage(providerId)};
    }
}

}  // namespace kestrune::ConfigTomlInspector
