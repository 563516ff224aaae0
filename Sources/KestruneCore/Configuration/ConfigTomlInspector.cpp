/*
 * Reads Codex's config.toml text into a ConfigState and edits that text without disturbing the
 * rest of the user's file. Inspection normalises line ends, scans the raw lines with regexes for
 * repeated keys and tables, then parses with toml++ and picks one primary code from what the root
 * and the chosen provider table hold. Each edit first parses the text to learn what must change,
 * then finds the lines to rewrite by regex and splices new text in, so comments, order and line
 * endings survive. When a line cannot be located uniquely, or a regex gives up, an edit returns
 * the text unchanged with a message instead of guessing. checkProviderEdit then parses the
 * original and the edited text and confirms that the edit reached the target and left every other
 * setting equal. All regexes come from one shared, lazily compiled Patterns.
 */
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

// Each pattern states whether it runs on a trimmed line or on the raw line; patterns that allow
// leading blanks with "^\s*" are used on raw lines.
struct Patterns {
    // Group 1 is the table name without its surrounding blanks, and a trailing comment is allowed:
    // "[ model_providers.relay ] # x" gives "model_providers.relay". A "[[...]]" header does not
    // match, because a second "]" is left over.
    Regex tableHeader{R"re(^\[\s*([^\]]+?)\s*\]\s*(?:#.*)?$)re"};
    // Only a bare id matches, so a quoted id or a sub-table such as "model_providers.relay.extra"
    // is not treated as a provider table.
    Regex providerTableName{R"re(^model_providers\.([A-Za-z0-9_-]+)$)re"};
    Regex keyAssignment{R"re(^([A-Za-z0-9_-]+)\s*=)re"};
    Regex providerHeader{R"re(^\[\s*model_providers\.([A-Za-z0-9_-]+)\s*\]\s*(?:#.*)?$)re"};
    Regex anyHeader{R"re(^\[.+\]\s*(?:#.*)?$)re"};
    Regex baseUrlLine{R"re(^\s*base_url\s*=)re"};
    // Groups: 1 is the key, "=" and blanks; 2 is one single- or double-quoted value with no quote
    // inside it; 3 is trailing blanks and any comment. A value that is not of this simple form
    // falls back to the prefix pattern below.
    Regex baseUrlValue{R"re(^(\s*base_url\s*=\s*)("[^"]*"|'[^']*')(\s*(?:#.*)?)$)re"};
    Regex baseUrlPrefix{R"re(^(\s*base_url\s*=\s*))re"};
    Regex requiresLine{R"re(^\s*requires_openai_auth\s*=)re"};
    // Group 2 is the value up to the first "#", taken lazily so that trailing blanks go to group 3
    // together with the comment.
    Regex requiresValue{R"re(^(\s*requires_openai_auth\s*=\s*)([^#]*?)(\s*(?:#.*)?)$)re"};
    Regex envKeyLine{R"re(^\s*env_key\s*=)re"};
    // The keys below are also matched quoted, as people copy them from documentation. A value is one string
    // or one bare token (a number, a Boolean) on its line; anything longer is left to the user.
    Regex wireApiLine{R"re(^\s*(?:wire_api|"wire_api"|'wire_api')\s*=)re"};
    // Group 2 accepts a basic string with escapes, a literal string or one bare token; group 3
    // keeps the trailing comment, so only the value is swapped.
    Regex wireApiValue{
        R"re(^(\s*(?:wire_api|"wire_api"|'wire_api')\s*=\s*)("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_+.:-]+)(\s*(?:#.*)?)$)re"};
    Regex profileLine{R"re(^\s*(?:profile|"profile"|'profile')\s*=)re"};
    // Group 1 here is only the indentation, since the key is not captured; group 2 is the quoted
    // name exactly as the user wrote it.
    Regex profileValue{
        R"re(^(\s*)(?:profile|"profile"|'profile')\s*=\s*("(?:[^"\\]|\\.)*"|'[^']*')\s*(?:#.*)?$)re"};
    Regex modelProviderLine{R"re(^\s*(?:model_provider|"model_provider"|'model_provider')\s*=)re"};
    Regex modelProviderValue{
        R"re(^(\s*(?:model_provider|"model_provider"|'model_provider')\s*=\s*)("(?:[^"\\]|\\.)*"|'[^']*'|[A-Za-z0-9_+.:-]+)(\s*(?:#.*)?)$)re"};
    Regex plainProfileName{R"re([A-Za-z0-9_.-]+)re"};  // as a full match: "$" would pass a final newline
};

// What an env_key line turns into a comment with, so that the user sees why it no longer counts.
constexpr std::string_view kEnvKeyRetired =
    "# 已停用：Codex 改用 auth.json 中的 API Key（requires_openai_auth = true）";
constexpr std::string_view kTemplateNotMerged = "无法把 template.toml 的 model_provider 合并进 config.toml。";
// Codex stops at a root profile; the comment tells the user how to keep choosing it.
constexpr std::string_view kProfileRetired =
    "# 已停用：新版 Codex 不再读取根级 profile，需要时请运行 codex --profile ";
constexpr std::string_view kProfileNotLocated = "无法唯一定位 config.toml 根级的 profile，已跳过写入。";
constexpr std::string_view kModelProviderNotLocated =
    "无法唯一定位 config.toml 根级的 model_provider，已跳过写入。";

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
        // An optional group that did not take part becomes "", so callers can index any group
        // without checking for it.
        groups.push_back(group ? group->text : std::string());
    }
    return groups;
}

std::string trimmed(std::string_view text) {
    return Unicode::trimWhitespaceAndNewlines(text);
}

// Decodes one code point at a time and advances past it only while it is whitespace or a newline;
// the first other code point and everything after it are kept.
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

// Both CR LF and a lone CR become LF: "a\r\nb\rc" gives "a\nb\nc". Parsing and the duplicate scan
// therefore work on the same lines.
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
    // 24 bytes is more than the 20 digits of the largest 64-bit value, so to_chars cannot run out
    // of room.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string parseErrorDescription(const toml::parse_error& error) {
    std::string description(error.description());
    const auto& begin = error.source().begin;
    // A line of 0 means the parser gave no position, so the location suffix is left off.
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
    // A present key that holds any other type gives the same result as an absent one.
    if (const auto* value = node->as_string()) {
        return value->get();
    }
    return std::nullopt;
}

// Counts keys and remembers the order in which each key was first seen; the std::map alone would
// report them sorted, whereas the duplicate list follows the file's order.
class OrderedCounter {
public:
    void bump(const std::string& key) {
        // try_emplace inserts a 0 count only for a new key, and only then is the key appended to
        // the order list.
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

std::string requiresNotLocatedMessage(std::string_view providerId) {
    return "无法唯一定位 [model_providers." + std::string(providerId) +
           "] 内的 requires_openai_auth，已跳过写入。";
}

std::string wireApiNotLocatedMessage(std::string_view providerId) {
    return "无法唯一定位 [model_providers." + std::string(providerId) + "] 内的 wire_api，已跳过写入。";
}

// Marks the file as present and regular with a single primary code; each caller adds the model,
// provider, base URL or error it knows.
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
    // The duplicate scan runs before parsing. TOML forbids redefining a key, so a file with
    // repeats usually fails to parse, and the line scan is then the only thing that names the
    // keys.
    const std::string text = normalisedLineEnds(rawText);
    const auto duplicateKeys = scanConfigDuplicates(text);
    // Every outcome carries the duplicate key list. Only the parse-failure path and the final ok
    // path also append the CONFIG_DUPLICATES code.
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
    // A model_provider made only of blanks, or one that is not a string, counts as missing.
    if (!candidate || trimmed(*candidate).empty()) {
        auto state = stateWithCode(ConfigStateCodes::modelProviderMissing);
        state.model = model;
        return withDuplicates(std::move(state));
    }

    const auto finish = [&](std::string_view code, std::optional<std::string> baseUrl) {
        auto state = stateWithCode(code);
        state.model = model;
        // providerId is kept as written. The lookup below also uses the untrimmed id, so " relay"
        // does not find [model_providers.relay].
        state.providerId = candidate;
        state.baseUrl = std::move(baseUrl);
        return withDuplicates(std::move(state));
    };
    const std::string& providerId = *candidate;
    const toml::table* providers = root.get_as<toml::table>("model_providers");
    // The key being absent gives providerMissing. The key being present but not a table, e.g.
    // relay = "x", gives providerInvalid below.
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

// Each return sets exactly one primary code and the path. The outer catch covers failures of the
// existence and type checks; the inner one keeps exists and isFile true and records only the read
// error.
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
            // The inspection replaces the whole state, so the path is set again after it.
            state = inspectConfigText(text);
        }
    } catch (const std::exception& error) {
        state = stateWithCode(ConfigStateCodes::readFailed);
        state.error = error.what();
    }
    state.path = path;
    return state;
}

// Counts model and model_provider only at the root, meaning before the first header of any kind,
// and counts provider tables and their base_url lines by id. Output order: model, model_provider,
// then repeated tables and repeated base_url keys, each in first-seen order.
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
                // Only a header line is tested as a provider name. Every other line is tested only
                // as a bare key assignment, so quoted or dotted keys are never counted.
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
            // A header that is not exactly a provider table, including a provider's own sub-table,
            // clears the current provider, so its keys are not counted as that provider's.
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
            // base_url lines are counted per id across every table with that id. Two
            // [model_providers.a] tables, each with a base_url, report both "model_providers.a"
            // and "model_providers.a.base_url".
            if (currentProvider && key == "base_url") {
                baseUrls.bump(*currentProvider);
            }
        }
    }

    std::vector<std::string> duplicates;
    for (const std::string key : {"model", "model_provider"}) {
        // Two or more assignments count as a duplicate; a key set once, or never, is not listed.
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

// A line split from its LF or CR LF ending.
struct LineParts {
    std::string_view body;
    std::string_view ending;
};

// Only LF and CR LF count as endings: "x\r\n" gives body "x" and ending "\r\n", while a body
// ending in a lone "\r" keeps it.
LineParts partsOf(std::string_view line) {
    std::string_view ending;
    if (line.ends_with("\r\n")) {
        ending = line.substr(line.size() - 2);
    } else if (line.ends_with('\n')) {
        ending = line.substr(line.size() - 1);
    }
    return {line.substr(0, line.size() - ending.size()), ending};
}

std::string tomlString(std::string_view text) {
    // Writes the value in JSON's double-quoted form, which the edits use as a TOML basic string.
    return PythonJSON::dumpsCanonical(JSONValue::string(std::string(text)));
}

// Throws RegexLimitError.
std::string rewrittenBaseUrlLine(std::string_view line, std::string_view baseUrl) {
    const auto& regexes = patterns();
    const auto [body, ending] = partsOf(line);
    const std::string newValue = tomlString(baseUrl);
    std::string newBody;
    if (const auto parts = captureGroups(regexes.baseUrlValue, body)) {
        newBody = (*parts)[1] + newValue + (*parts)[3];
    } else {
        // When the value is not one simple quoted string, the line is rebuilt from its prefix, or
        // from "base_url = " when even that fails, and the text after the first "#" is kept as a
        // comment.
        const auto prefix = captureGroups(regexes.baseUrlPrefix, body);
        newBody = (prefix ? (*prefix)[1] : std::string("base_url = ")) + newValue;
        if (const auto hash = body.find('#'); hash != std::string_view::npos) {
            newBody += "#" + trimmedLeading(body.substr(hash + 1));
        }
    }
    return newBody + std::string(ending);
}

// Throws RegexLimitError when a line is too pathological to classify.
BaseURLRewrite rewriteBaseURLLine(std::string_view text, std::string_view providerId,
                                  std::string_view baseUrl) {
    const auto& regexes = patterns();
    // The lines are later joined with nothing between them, so each one must keep its ending for
    // the untouched text to come back byte for byte.
    auto lines = PythonText::splitLines(text, true);
    std::optional<std::string> currentProvider;
    int headerCount = 0;
    std::vector<std::size_t> candidates;

    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string content = trimmed(lines[index]);
        // The provider header is tested before the general header, so a sub-table such as
        // [model_providers.relay.x] matches only the general pattern and ends the table.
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

    // Both checks must pass. Exactly one header for the id and exactly one visible base_url line
    // under it are needed; otherwise the text is returned unchanged with a message naming what
    // could not be found.
    if (headerCount != 1) {
        return {std::string(text), tableNotLocatedMessage(providerId)};
    }
    if (candidates.size() != 1) {
        return {std::string(text), baseUrlNotLocatedMessage(providerId)};
    }
    std::string& line = lines[candidates.front()];
    line = rewrittenBaseUrlLine(line, baseUrl);

    std::string result;
    result.reserve(text.size() + baseUrl.size() + 2);
    for (const auto& each : lines) {
        result += each;
    }
    return {std::move(result), std::nullopt};
}

// TOML ends a line only at LF (or CR LF), so the edits below split there and nowhere else. Each line keeps
// its ending; the last one may have none.
std::vector<std::string> tomlLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        // A final line without LF runs to the end of the text; empty text yields no lines.
        const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool isBlankOrComment(std::string_view line) {
    const std::string content = trimmed(line);
    return content.empty() || content.front() == '#';
}

// Only spaces and tabs count. A line made only of them is returned whole, since find gives npos
// and substr then takes everything.
std::string leadingBlanks(std::string_view line) {
    return std::string(line.substr(0, line.find_first_not_of(" \t")));
}

std::optional<toml::table> parsedToml(std::string_view text) {
    try {
        // Line ends are normalised as in inspectConfigText, so a lone CR parses the same way here.
        return toml::parse(normalisedLineEnds(text));
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
}

// Null when model_providers is missing or not a table, or when the entry is missing or not a
// table.
const toml::table* providerTable(const toml::table& root, std::string_view providerId) {
    const toml::table* providers = root.get_as<toml::table>("model_providers");
    return providers == nullptr ? nullptr : providers->get_as<toml::table>(providerId);
}

bool isTrue(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    const auto* value = node == nullptr ? nullptr : node->as_boolean();
    // Only a Boolean true counts; the string "true" or an integer 1 does not.
    return value != nullptr && value->get();
}

bool isResponses(const toml::table& provider) {
    const toml::node* node = provider.get("wire_api");
    const auto* value = node == nullptr ? nullptr : node->as_string();
    // A missing wire_api counts as accepted. A wire_api that is present must be exactly the string
    // "responses".
    return node == nullptr || (value != nullptr && value->get() == "responses");
}

// Codex reads only the root model_provider; a root profile stops it instead of choosing one.
ProviderSelection selectionOf(const toml::table& root) {
    ProviderSelection selection;
    selection.providerId = stringValue(root, "model_provider");
    // Any root profile counts, whatever its type.
    selection.hasRootProfile = root.contains("profile");
    if (const toml::table* providers = root.get_as<toml::table>("model_providers")) {
        // Records the first id in reservedProviderIds' order that appears under model_providers,
        // whether or not it is the selected provider.
        for (const std::string_view id : reservedProviderIds) {
            if (providers->contains(id)) {
                selection.reservedProviderId = std::string(id);
                break;
            }
        }
    }
    // Without a string model_provider, only the profile and reserved-id facts are filled in;
    // isTable stays false.
    if (!selection.providerId) {
        return selection;
    }
    if (const toml::table* provider = providerTable(root, *selection.providerId)) {
        selection.isTable = true;
        if (const auto baseUrl = stringValue(*provider, "base_url")) {
            selection.baseUrl = rstripSlashes(*baseUrl);
        }
        selection.requiresOpenAiAuth = isTrue(*provider, "requires_openai_auth");
        selection.hasEnvKey = provider->contains("env_key");
        selection.wireApiAccepted = isResponses(*provider);
    }
    return selection;
}

// The line index of a table's one header, and the indices of the lines up to the next header.
struct TableLines {
    int headerCount = 0;
    std::size_t header = 0;
    std::vector<std::size_t> body;
};

// Throws RegexLimitError.
TableLines providerTableLines(const std::vector<std::string>& lines, std::string_view providerId) {
    const auto& regexes = patterns();
    TableLines table;
    bool inside = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string content = trimmed(lines[index]);
        if (const auto header = captureGroups(regexes.providerHeader, content)) {
            inside = (*header)[1] == providerId;
            if (inside) {
                ++table.headerCount;
                table.header = index;
            }
        } else if (regexes.anyHeader.search(content)) {
            inside = false;
        } else if (inside) {
            table.body.push_back(index);
        }
    }
    return table;
}

std::string requiresTrueLine(std::string_view line) {
    const auto [body, ending] = partsOf(line);
    // Example: requires_openai_auth = false # x becomes requires_openai_auth = true # x; the
    // prefix and the comment are kept.
    if (const auto parts = captureGroups(patterns().requiresValue, body)) {
        return (*parts)[1] + "true" + (*parts)[3] + std::string(ending);
    }
    return leadingBlanks(body) + "requires_openai_auth = true" + std::string(ending);
}

// Comments the line out after its indentation, drops trailing blanks and appends the note.
// Example: '  env_key = "K"  ' becomes '  # env_key = "K"  ' followed by the note.
std::string retiredEnvKeyLine(std::string_view line) {
    auto [body, ending] = partsOf(line);
    const std::string indent = leadingBlanks(body);
    body.remove_prefix(indent.size());
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) {
        body.remove_suffix(1);
    }
    return indent + "# " + std::string(body) + "  " + std::string(kEnvKeyRetired) + std::string(ending);
}

// Throws RegexLimitError.
BaseURLRewrite mendProviderLines(std::string_view text, std::string_view providerId,
                                 std::string_view baseUrl) {
    const auto unchanged = [&](std::string error) {
        return BaseURLRewrite{std::string(text), std::move(error)};
    };
    const auto root = parsedToml(text);
    // A text that does not parse and a missing or non-table entry give the same message.
    const toml::table* provider = root ? providerTable(*root, providerId) : nullptr;
    if (provider == nullptr) {
        return unchanged(tableNotLocatedMessage(providerId));
    }
    const auto currentUrl = stringValue(*provider, "base_url");
    const bool needsBaseUrl = !currentUrl || rstripSlashes(*currentUrl) != baseUrl;
    const bool needsRequires = !isTrue(*provider, "requires_openai_auth");
    const bool hasEnvKey = provider->contains("env_key");
    const bool needsWireApi = !isResponses(*provider);
    if (!needsBaseUrl && !needsRequires && !hasEnvKey && !needsWireApi) {
        return {std::string(text), std::nullopt};
    }

    const auto& regexes = patterns();
    const auto lines = tomlLines(text);
    const TableLines table = providerTableLines(lines, providerId);
    if (table.headerCount != 1) {
        return unchanged(tableNotLocatedMessage(providerId));
    }
    std::vector<std::size_t> baseUrlLines;
    std::vector<std::size_t> requiresLines;
    std::vector<std::size_t> envKeyLines;
    std::vector<std::size_t> wireApiLines;
    // Each body line is classified as at most one key, in this order; a line that matches none of
    // the patterns is left alone.
    for (const std::size_t index : table.body) {
        if (regexes.baseUrlLine.search(lines[index])) {
            baseUrlLines.push_back(index);
        } else if (regexes.requiresLine.search(lines[index])) {
            requiresLines.push_back(index);
        } else if (regexes.envKeyLine.search(lines[index])) {
            envKeyLines.push_back(index);
        } else if (regexes.wireApiLine.search(lines[index])) {
            wireApiLines.push_back(index);
        }
    }

    std::map<std::size_t, std::string> replaced;
    std::map<std::size_t, std::vector<std::string>> addedAfter;
    if (needsBaseUrl) {
        // A key the lines do not show (quoted, dotted, inside a string) must not get a second line.
        if (provider->contains("base_url") ? baseUrlLines.size() != 1 : !baseUrlLines.empty()) {
            return unchanged(baseUrlNotLocatedMessage(providerId));
        }
        // A missing base_url is inserted right after the header.
        if (baseUrlLines.empty()) {
            addedAfter[table.header].push_back("base_url = " + tomlString(baseUrl));
        } else {
            replaced[baseUrlLines.front()] = rewrittenBaseUrlLine(lines[baseUrlLines.front()], baseUrl);
        }
    }
    if (needsRequires) {
        if (provider->contains("requires_openai_auth") ? requiresLines.size() != 1 : !requiresLines.empty()) {
            return unchanged(requiresNotLocatedMessage(providerId));
        }
        if (!requiresLines.empty()) {
            replaced[requiresLines.front()] = requiresTrueLine(lines[requiresLines.front()]);
        } else if (baseUrlLines.size() == 1) {
            const std::size_t anchor = baseUrlLines.front();
            addedAfter[anchor].push_back(leadingBlanks(lines[anchor]) + "requires_openai_auth = true");
        } else {
            addedAfter[table.header].push_back("requires_openai_auth = true");
        }
    }
    if (hasEnvKey) {
        // Every visible env_key line is retired. An env_key the lines do not show, such as a
        // quoted key, stays, and checkProviderEdit then reports authKeyNotSent because hasEnvKey
        // remains true.
        for (const std::size_t index : envKeyLines) {
            replaced[index] = retiredEnvKeyLine(lines[index]);
        }
    }
    if (needsWireApi) {
        // Needs exactly one wire_api line with a simple value. Example: wire_api = "chat"  # x
        // becomes wire_api = "responses"  # x.
        const auto parts = wireApiLines.size() == 1 ? captureGroups(regexes.wireApiValue,
                                                                    partsOf(lines[wireApiLines.front()]).body)
                                                    : std::nullopt;
        if (!parts) {
            return unchanged(wireApiNotLocatedMessage(providerId));
        }
        replaced[wireApiLines.front()] = (*parts)[1] + "\"responses\"" + (*parts)[3] +
                                         std::string(partsOf(lines[wireApiLines.front()]).ending);
    }

    std::string result;
    result.reserve(text.size() + 256);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const auto edit = replaced.find(index);
        // Edits are looked up by the original line index; a line with no edit is copied as it was.
        std::string line = edit == replaced.end() ? lines[index] : edit->second;
        const auto added = addedAfter.find(index);
        if (added == addedAfter.end()) {
            result += line;
            continue;
        }
        // Inserted lines reuse the anchor line's ending, so a CR LF file stays CR LF. A final
        // anchor line without an ending gets an LF first, so that the insertion starts on a new
        // line.
        std::string ending(partsOf(line).ending);
        if (ending.empty()) {
            ending = "\n";
            line += ending;
        }
        result += line;
        for (const auto& each : added->second) {
            result += each + ending;
        }
    }
    return {std::move(result), std::nullopt};
}

// The one line of the root (the lines before the first header) that assigns the key `keyLine` looks for, with
// `value`'s captures of its body; absent unless exactly one such line has that form. Throws RegexLimitError.
struct RootLine {
    std::size_t index = 0;
    std::vector<std::string> parts;
};
std::optional<RootLine> oneRootLine(const std::vector<std::string>& lines, const Regex& keyLine,
                                    const Regex& value) {
    std::vector<std::size_t> found;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The search stops at the first header, so only root lines are considered. A
        // header-looking line inside a multi-line string also stops it.
        if (patterns().anyHeader.search(trimmed(lines[index]))) {
            break;
        }
        if (keyLine.search(lines[index])) {
            found.push_back(index);
        }
    }
    if (found.size() != 1) {
        return std::nullopt;
    }
    auto parts = captureGroups(value, partsOf(lines[found.front()]).body);
    if (!parts) {
        return std::nullopt;
    }
    return RootLine{found.front(), std::move(*parts)};
}

std::string joined(const std::vector<std::string>& lines) {
    std::string result;
    for (const auto& line : lines) {
        result += line;
    }
    return result;
}

// Throws RegexLimitError.
BaseURLRewrite retireRootProfileLine(std::string_view text) {
    const BaseURLRewrite unchanged{std::string(text), std::string(kProfileNotLocated)};
    const auto root = parsedToml(text);
    if (!root) {
        return unchanged;
    }
    if (!root->contains("profile")) {
        return {std::string(text), std::nullopt};
    }
    const auto name = stringValue(*root, "profile");
    if (!name) {
        return unchanged;
    }
    const auto& regexes = patterns();
    auto lines = tomlLines(text);
    const auto found = oneRootLine(lines, regexes.profileLine, regexes.profileValue);
    if (!found) {
        return unchanged;
    }
    std::string& line = lines[found->index];
    auto [body, ending] = partsOf(line);
    const std::string& indent = found->parts[1];
    // parts[1] is exactly the leading indentation, so removing it leaves the assignment itself.
    body.remove_prefix(indent.size());
    while (!body.empty() && (body.back() == ' ' || body.back() == '\t')) {
        body.remove_suffix(1);
    }
    // A name that needs quoting in a shell is shown as the user wrote it, quotes included.
    const std::string shown = regexes.plainProfileName.fullMatch(*name) ? *name : found->parts[2];
    // Example: profile = "work" becomes # profile = "work" followed by two spaces, the note and
    // work. A name like "my work" is shown with its quotes.
    line =
        indent + "# " + std::string(body) + "  " + std::string(kProfileRetired) + shown + std::string(ending);
    return {joined(lines), std::nullopt};
}

// Throws RegexLimitError.
BaseURLRewrite switchRootModelProviderLine(std::string_view text, std::string_view providerId) {
    const BaseURLRewrite unchanged{std::string(text), std::string(kModelProviderNotLocated)};
    const auto root = parsedToml(text);
    if (!root) {
        return unchanged;
    }
    if (!root->contains("model_provider") || stringValue(*root, "model_provider") == providerId) {
        return {std::string(text), std::nullopt};
    }
    const auto& regexes = patterns();
    auto lines = tomlLines(text);
    const auto found = oneRootLine(lines, regexes.modelProviderLine, regexes.modelProviderValue);
    if (!found) {
        return unchanged;
    }
    std::string& line = lines[found->index];
    // Example: model_provider = "openai" # x becomes model_provider = "relay" # x.
    line = found->parts[1] + tomlString(providerId) + found->parts[3] + std::string(partsOf(line).ending);
    return {joined(lines), std::nullopt};
}

// The template's provider table: its header, its lines and its own sub-tables, without the blank lines and
// comments that lead into whatever follows. Throws RegexLimitError.
std::optional<std::string> templateProviderBlock(std::string_view templateText, std::string_view providerId) {
    const auto& regexes = patterns();
    const auto lines = tomlLines(templateText);
    const TableLines table = providerTableLines(lines, providerId);
    if (table.headerCount != 1) {
        return std::nullopt;
    }
    const std::string subTablePrefix = "model_providers." + std::string(providerId) + ".";
    // The block extends over sub-table headers that start with "model_providers.<id>." and stops
    // at the first other header.
    std::size_t end = table.header + 1;
    for (; end < lines.size(); ++end) {
        const std::string content = trimmed(lines[end]);
        if (!regexes.anyHeader.search(content)) {
            continue;
        }
        const auto header = captureGroups(regexes.tableHeader, content);
        // A line the general header pattern accepts but tableHeader rejects, such as "[[...]]",
        // also ends the block.
        if (!header || !trimmed((*header)[1]).starts_with(subTablePrefix)) {
            break;
        }
    }
    // Trailing blanks and comments belong to what follows, so they are dropped; the header line
    // itself is never dropped.
    while (end > table.header + 1 && isBlankOrComment(lines[end - 1])) {
        --end;
    }
    std::string block;
    for (std::size_t index = table.header; index < end; ++index) {
        block += lines[index];
    }
    // block always holds at least the header line, so back() is valid here.
    if (block.back() != '\n') {
        block += '\n';
    }
    return block;
}

// Throws RegexLimitError.
TemplateMerge mergeTemplateLines(std::string_view text, std::string_view templateText) {
    const auto refused = [&] {
        return TemplateMerge{std::string(text), {}, std::string(kTemplateNotMerged)};
    };
    const auto templateRoot = parsedToml(templateText);
    const auto providerId = templateRoot ? stringValue(*templateRoot, "model_provider") : std::nullopt;
    const auto root = parsedToml(text);
    if (!providerId || trimmed(*providerId).empty() || !root ||
        (root->contains("model_provider") && stringValue(*root, "model_provider") != providerId)) {
        return refused();
    }
    const auto block = templateProviderBlock(templateText, *providerId);
    if (!block) {
        return refused();
    }

    const auto& regexes = patterns();
    const auto lines = tomlLines(text);
    const TableLines existing = providerTableLines(lines, *providerId);
    const toml::table* providers = root->get_as<toml::table>("model_providers");
    const bool hasEntry = providers != nullptr && providers->contains(*providerId);
    // A table of that id is rewritten where it stands; one that is not a plain table cannot be, and a second
    // one would break the file.
    if (existing.headerCount > 1 || hasEntry != (existing.headerCount == 1)) {
        return refused();
    }

    // The new keys go right after a root model_provider that stands on a line of its own, else before the
    // first table, above the comments and blank lines that lead into it. The first is safer: a line inside a
    // multi-line string can look like a header.
    std::size_t at = lines.size();
    if (root->contains("model_provider")) {
        if (const auto found = oneRootLine(lines, regexes.modelProviderLine, regexes.modelProviderValue)) {
            at = found->index + 1;
        }
    }
    // Runs only when no root model_provider line was found. With no header at all, the insertion
    // point stays at the end.
    for (std::size_t index = 0; at == lines.size() && index < lines.size(); ++index) {
        if (regexes.anyHeader.search(trimmed(lines[index]))) {
            at = index;
            // Example: for lines 'model = "x"', a blank line, '# providers' and '[a]', the point
            // moves from 3 up to 1, so the new keys go right after model.
            while (at > 0 && isBlankOrComment(lines[at - 1])) {
                --at;
            }
            break;
        }
    }
    std::string topLevel;
    if (!root->contains("model_provider")) {
        topLevel += "model_provider = " + tomlString(*providerId) + "\n";
    }
    // The template's model is copied only when the config has none, so a user's model is never
    // replaced.
    if (const auto model = stringValue(*templateRoot, "model"); model && !root->contains("model")) {
        topLevel += "model = " + tomlString(*model) + "\n";
    }

    std::string result;
    result.reserve(text.size() + topLevel.size() + block->size() + 2);
    for (std::size_t index = 0; index < at; ++index) {
        result += lines[index];
    }
    // Any earlier content must end in LF, so that the inserted keys start on their own line.
    if (!result.empty() && result.back() != '\n') {
        result += '\n';
    }
    result += topLevel;
    for (std::size_t index = at; index < lines.size(); ++index) {
        result += lines[index];
    }
    // A new table is appended at the end of the file, separated from what precedes it by exactly
    // one blank line.
    if (!hasEntry) {
        if (result.back() != '\n') {
            result += '\n';
        }
        if (!result.ends_with("\n\n")) {
            result += '\n';
        }
        result += *block;
    }
    // The returned id is the template's, which the config either lacked or already named.
    return {std::move(result), *providerId, std::nullopt};
}

// Equal values, where NaN equals NaN: an untouched `nan` must not count as a change.
bool sameNode(const toml::node& left, const toml::node& right) {
    if (left.type() != right.type()) {
        return false;
    }
    switch (left.type()) {
        case toml::node_type::table: {
            const toml::table& a = *left.as_table();
            const toml::table& b = *right.as_table();
            if (a.size() != b.size()) {
                return false;
            }
            for (const auto& [key, value] : a) {
                // Keys are looked up by name, so table order does not matter; equal sizes and
                // every key found mean the key sets match.
                const toml::node* other = b.get(key.str());
                if (other == nullptr || !sameNode(value, *other)) {
                    return false;
                }
            }
            return true;
        }
        case toml::node_type::array: {
            const toml::array& a = *left.as_array();
            const toml::array& b = *right.as_array();
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t index = 0; index < a.size(); ++index) {
                if (!sameNode(a[index], b[index])) {
                    return false;
                }
            }
            return true;
        }
        case toml::node_type::floating_point: {
            const double a = left.as_floating_point()->get();
            const double b = right.as_floating_point()->get();
            // a != a holds only for NaN, so two NaNs compare equal.
            return a == b || (a != a && b != b);
        }
        case toml::node_type::string:
            return left.as_string()->get() == right.as_string()->get();
        case toml::node_type::integer:
            return left.as_integer()->get() == right.as_integer()->get();
        case toml::node_type::boolean:
            return left.as_boolean()->get() == right.as_boolean()->get();
        case toml::node_type::date:
            return left.as_date()->get() == right.as_date()->get();
        case toml::node_type::time:
            return left.as_time()->get() == right.as_time()->get();
        case toml::node_type::date_time:
            return left.as_date_time()->get() == right.as_date_time()->get();
        // Any node type not handled above never compares equal.
        default:
            return false;
    }
}

toml::table* providerEntry(toml::table& root, std::string_view providerId) {
    toml::table* providers = root.get_as<toml::table>("model_providers");
    return providers == nullptr ? nullptr : providers->get_as<toml::table>(providerId);
}

// Takes out of both tables the provider settings an edit may change. A wire_api counts only when both have
// one: a missing one must stay missing, and a present one must not vanish.
void eraseProviderSettings(toml::table& before, toml::table& after, std::string_view providerId) {
    toml::table* old = providerEntry(before, providerId);
    toml::table* now = providerEntry(after, providerId);
    for (toml::table* provider : {old, now}) {
        if (provider != nullptr) {
            for (const std::string_view key : {"base_url", "requires_openai_auth", "env_key"}) {
                provider->erase(key);
            }
        }
    }
    if (old != nullptr && now != nullptr && old->contains("wire_api") && now->contains("wire_api")) {
        old->erase("wire_api");
        now->erase("wire_api");
    }
}

}  // namespace

// Empty when the text is not valid TOML.
std::optional<ProviderSelection> selectProvider(std::string_view text) {
    const auto root = parsedToml(text);
    if (!root) {
        return std::nullopt;
    }
    return selectionOf(*root);
}

// Each public edit wraps its worker so that a RegexLimitError never escapes; the text comes back
// unchanged with that edit's message.
BaseURLRewrite replaceProviderBaseURLText(std::string_view text, std::string_view providerId,
                                          std::string_view baseUrl) {
    try {
        return rewriteBaseURLLine(text, providerId, baseUrl);
    } catch (const RegexLimitError&) {
        // A line too pathological to classify: the base_url line cannot be located with certainty.
        return {std::string(text), baseUrlNotLocatedMessage(providerId)};
    }
}

BaseURLRewrite mendProviderText(std::string_view text, std::string_view providerId,
                                std::string_view baseUrl) {
    try {
        return mendProviderLines(text, providerId, baseUrl);
    } catch (const RegexLimitError&) {
        return {std::string(text), baseUrlNotLocatedMessage(providerId)};
    }
}

BaseURLRewrite retireRootProfileText(std::string_view text) {
    try {
        return retireRootProfileLine(text);
    } catch (const RegexLimitError&) {
        return {std::string(text), std::string(kProfileNotLocated)};
    }
}

BaseURLRewrite switchRootModelProviderText(std::string_view text, std::string_view providerId) {
    try {
        return switchRootModelProviderLine(text, providerId);
    } catch (const RegexLimitError&) {
        return {std::string(text), std::string(kModelProviderNotLocated)};
    }
}

TemplateMerge mergeTemplateText(std::string_view text, std::string_view templateText) {
    try {
        return mergeTemplateLines(text, templateText);
    } catch (const RegexLimitError&) {
        return {std::string(text), {}, std::string(kTemplateNotMerged)};
    }
}

// Checks run from coarse to fine: the edit must parse and select the target table with the exact
// base URL, must send the auth key, and must be acceptable to Codex. Then every setting the edit
// may legitimately change is removed from both sides, and what is left must be equal.
ProviderEditCheck checkProviderEdit(std::string_view original, std::string_view edited,
                                    std::string_view providerId, std::string_view baseUrl) {
    const auto after = parsedToml(edited);
    if (!after) {
        return ProviderEditCheck::notPointedAtTarget;
    }
    const ProviderSelection selection = selectionOf(*after);
    if (selection.providerId != providerId || !selection.isTable || selection.baseUrl != baseUrl) {
        return ProviderEditCheck::notPointedAtTarget;
    }
    if (!selection.requiresOpenAiAuth || selection.hasEnvKey) {
        return ProviderEditCheck::authKeyNotSent;
    }
    // sendsAuthKeyTo already holds here, so this fails only for a wire_api other than "responses",
    // a root profile or a reserved provider id.
    if (!selection.isAt(baseUrl)) {
        return ProviderEditCheck::refusedByCodex;
    }
    auto before = parsedToml(original);
    // An unreadable original cannot show that nothing else changed.
    if (!before) {
        return ProviderEditCheck::otherSettingsChanged;
    }

    // Take out of both what the edit may change, then nothing may differ.
    toml::table changed = *after;
    before->erase("profile");
    before->erase("model_provider");
    changed.erase("model_provider");
    // A model added where none existed is allowed; a changed model remains in both tables and
    // fails the comparison.
    if (!before->contains("model")) {
        changed.erase("model");
    }
    if (toml::table* providers = changed.get_as<toml::table>("model_providers")) {
        const toml::table* previous = before->get_as<toml::table>("model_providers");
        // A provider entry the original lacked is allowed, being the merged template table; an
        // existing entry is compared without its editable keys.
        if (previous == nullptr || !previous->contains(providerId)) {
            providers->erase(providerId);
        }
        // A model_providers table the edit created is dropped only when it ends up empty and the
        // original had no such key.
        if (providers->empty() && previous == nullptr && !before->contains("model_providers")) {
            changed.erase("model_providers");
        }
    }
    eraseProviderSettings(*before, changed, providerId);
    return sameNode(*before, changed) ? ProviderEditCheck::passed : ProviderEditCheck::otherSettingsChanged;
}

}  // namespace kestrune::ConfigTomlInspector

namespace kestrune {

bool ProviderSelection::sendsAuthKeyTo(std::string_view target) const {
    return isTable && baseUrl == target && requiresOpenAiAuth && !hasEnvKey;
}

bool ProviderSelection::isAt(std::string_view target) const {
    // Beyond receiving the key, Codex must accept the setup: a "responses" wire_api, no root
    // profile and no reserved provider id.
    return sendsAuthKeyTo(target) && wireApiAccepted && !hasRootProfile && !reservedProviderId;
}

}  // namespace kestrune
