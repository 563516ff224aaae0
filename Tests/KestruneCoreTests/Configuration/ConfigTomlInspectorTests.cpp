/*
 * Table-driven unit tests for the text-level functions of ConfigTomlInspector. These cover parsing
 * config text into a ConfigState summary, the line-based duplicate scan, and the in-place editors
 * that rewrite base_url, mend a provider table, merge a template provider, retire a root profile
 * and switch the root model_provider. When an editor cannot find its target line exactly once, it
 * is expected to return the original text unchanged together with an error message.
 * checkProviderEdit classifies an original/edited pair, and PrintTo gives gtest a readable dump of
 * a ConfigState when an equality check fails.
 */
#include "Configuration/ConfigTomlInspector.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// Internal linkage: another test file may print the same record.
static void PrintTo(const ConfigState& state, std::ostream* out) {
    *out << "{codes:";
    // Codes and duplicate keys print in stored order, so a failure caused only by ordering is
    // visible in the message.
    for (const auto& code : state.codes) {
        *out << ' ' << code;
    }
    *out << "; duplicates:";
    for (const auto& key : state.duplicateKeys) {
        *out << ' ' << key;
    }
    *out << "; model: " << state.model.value_or("<none>") << "; provider: ["
         << state.providerId.value_or("<none>") << "]; baseUrl: " << state.baseUrl.value_or("<none>")
         << "; error: " << state.error.value_or("<none>") << "}";
}

namespace {

using Codes = std::vector<std::string>;
using Keys = std::vector<std::string>;
using Text = std::optional<std::string>;

// Shared prefix that selects provider relay and opens its table, so any line appended after it
// belongs to [model_providers.relay].
const std::string kRelayHeader = "model_provider = \"relay\"\n[model_providers.relay]\n";

// Each case is a whole config text. inspectConfigText is expected to report the provider id
// exactly as written, the base URL with only trailing slashes removed, and the root model only
// when it is a string.
TEST(ConfigTomlInspector, SummarisesTheProviderPart) {
    struct Case {
        const char* name;
        std::string toml;
        Codes codes;
        Text providerId;
        Text baseUrl;
        // The defaults let most cases leave out model and duplicates, which the loop then expects
        // to be absent and empty.
        Text model = std::nullopt;
        Keys duplicateKeys = {};
    };
    // A model_provider made only of blanks counts as missing, but one with blanks around a name
    // keeps them and is looked up verbatim, so [model_providers.relay] does not match " relay ". A
    // fatal code stands alone even when duplicates exist. CONFIG_DUPLICATES is only appended after
    // CONFIG_OK, as the last two cases show.
    const Case cases[] = {
        {"trailing slashes are dropped, nothing else is trimmed",
         "model = \"gpt-5\"\n" + kRelayHeader + "base_url = \" https://relay.example/v1//\"\n",
         {"CONFIG_OK"},
         "relay",
         " https://relay.example/v1",
         "gpt-5"},
        {"carriage returns are line ends",
         "model_provider = \"relay\"\r\n[model_providers.relay]\rbase_url = \"u\"\r\n",
         {"CONFIG_OK"},
         "relay",
         "u"},
        {"inline provider table",
         "model_provider = \"relay\"\nmodel_providers = { relay = { base_url = \"u\" } }\n",
         {"CONFIG_OK"},
         "relay",
         "u"},
        {"dotted provider keys",
         "model_provider = \"relay\"\nmodel_providers.relay.base_url = \"u\"\n",
         {"CONFIG_OK"},
         "relay",
         "u"},
        {"an id with blanks is looked up with them",
         "model_provider = \" relay \"\n[model_providers.\" relay \"]\nbase_url = \"u\"\n",
         {"CONFIG_OK"},
         " relay ",
         "u"},
        {"a model that is no string is absent",
         "model = 5\n" + kRelayHeader + "base_url = \"u\"\n",
         {"CONFIG_OK"},
         "relay",
         "u"},
        {"no model_provider",
         "model = \"m\"\n",
         {"CONFIG_MODEL_PROVIDER_MISSING"},
         std::nullopt,
         std::nullopt,
         "m"},
        {"integer model_provider",
         "model_provider = 3\n",
         {"CONFIG_MODEL_PROVIDER_MISSING"},
         std::nullopt,
         std::nullopt},
        {"blank model_provider",
         "model_provider = \" \\t\\n\"\n",
         {"CONFIG_MODEL_PROVIDER_MISSING"},
         std::nullopt,
         std::nullopt},
        {"blanks around the id are not trimmed for the lookup",
         "model_provider = \" relay \"\n[model_providers.relay]\nbase_url = \"u\"\n",
         {"CONFIG_PROVIDER_MISSING"},
         " relay ",
         std::nullopt},
        {"no model_providers table",
         "model_provider = \"relay\"\n",
         {"CONFIG_PROVIDER_MISSING"},
         "relay",
         std::nullopt},
        {"model_providers is an array of tables",
         "model_provider = \"relay\"\n[[model_providers]]\nrelay = 1\n",
         {"CONFIG_PROVIDER_MISSING"},
         "relay",
         std::nullopt},
        {"provider entry is no table",
         "model_provider = \"relay\"\nmodel_providers = { relay = 5 }\n",
         {"CONFIG_PROVIDER_INVALID"},
         "relay",
         std::nullopt},
        {"no base_url", kRelayHeader + "name = \"r\"\n", {"CONFIG_BASE_URL_MISSING"}, "relay", std::nullopt},
        {"integer base_url",
         kRelayHeader + "base_url = 8\n",
         {"CONFIG_BASE_URL_MISSING"},
         "relay",
         std::nullopt},
        {"array base_url",
         kRelayHeader + "base_url = [\"u\"]\n",
         {"CONFIG_BASE_URL_MISSING"},
         "relay",
         std::nullopt},
        {"blank base_url",
         kRelayHeader + "base_url = \"  \"\n",
         {"CONFIG_BASE_URL_MISSING"},
         "relay",
         std::nullopt},
        {"a model under an array of tables is still counted at the root",
         "model_provider = \"relay\"\nmodel = \"a\"\n[[profiles]]\nmodel = \"b\"\n[model_providers.relay]\n"
         "base_url = \"u\"\n",
         {"CONFIG_OK", "CONFIG_DUPLICATES"},
         "relay",
         "u",
         "a",
         {"model"}},
        {"duplicates do not join a fatal code other than invalid TOML",
         "model = \"a\"\n[[profiles]]\nmodel = \"b\"\n",
         {"CONFIG_MODEL_PROVIDER_MISSING"},
         std::nullopt,
         std::nullopt,
         "a",
         {"model"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from a default ConfigState means fields a case does not set, such as error and
        // path, must equal their defaults.
        ConfigState expected;
        // Text inspection is expected to report exists and isFile as true, since there is no
        // filesystem entry to check.
        expected.exists = true;
        expected.isFile = true;
        expected.codes = c.codes;
        expected.duplicateKeys = c.duplicateKeys;
        expected.model = c.model;
        expected.providerId = c.providerId;
        expected.baseUrl = c.baseUrl;
        const ConfigState state = ConfigTomlInspector::inspectConfigText(c.toml);
        EXPECT_EQ(state, expected);
        // ok() must follow the first code alone, so CONFIG_OK followed by CONFIG_DUPLICATES still
        // counts as ok.
        EXPECT_EQ(state.ok(), c.codes.front() == "CONFIG_OK");
    }
}

// When the TOML reader rejects the text, its message becomes error and no provider id is reported.
// The line-based duplicate scan still runs, so its keys follow CONFIG_TOML_INVALID, and broken
// syntax with no repeats yields only that one code.
TEST(ConfigTomlInspector, InvalidTomlCarriesTheReaderErrorAndTheScan) {
    struct Case {
        const char* name;
        std::string toml;
        Codes codes;
        Keys duplicateKeys;
    };
    // Repeating the relay header makes both the table and its base_url duplicates, listed table
    // first.
    const Case cases[] = {
        {"a root key twice",
         "model = \"a\"\nmodel = \"b\"\n",
         {"CONFIG_TOML_INVALID", "CONFIG_DUPLICATES"},
         {"model"}},
        {"a provider table twice",
         kRelayHeader + "base_url = \"a\"\n[model_providers.relay]\nbase_url = \"b\"\n",
         {"CONFIG_TOML_INVALID", "CONFIG_DUPLICATES"},
         {"model_providers.relay", "model_providers.relay.base_url"}},
        {"broken syntax only", "model_provider = \n", {"CONFIG_TOML_INVALID"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConfigState state = ConfigTomlInspector::inspectConfigText(c.toml);
        EXPECT_EQ(state.codes, c.codes);
        EXPECT_EQ(state.duplicateKeys, c.duplicateKeys);
        ASSERT_TRUE(state.error.has_value());
        // The actual message is streamed on failure so the reader's wording can be seen.
        EXPECT_NE(state.error->find("line"), std::string::npos) << *state.error;
        EXPECT_EQ(state.providerId, std::nullopt);
        EXPECT_FALSE(state.ok());
    }
}

// scanConfigDuplicates reads raw lines rather than parsed TOML, which is why it can still report
// keys for text the reader rejects.
TEST(ConfigTomlInspector, DuplicateScan) {
    struct Case {
        const char* name;
        std::string text;
        Keys expected;
    };
    // Root keys come out in a fixed order, model before model_provider, while provider tables and
    // their base_url keys follow first-seen order. Quoted keys, quoted table names and commented
    // lines are never matched. Line ends include the full splitlines set of boundaries, not only
    // LF and CR.
    const Case cases[] = {
        {"root keys in fixed order, whatever came first",
         "model_provider = 1\nmodel_provider = 2\nmodel = 1\n  model=2\n",
         {"model", "model_provider"}},
        {"comments and quoted keys are not counted", "model = 1\n  # model = 2\n\"model\" = 3\n", {}},
        {"keys below a table header are not root keys", "model = 1\n[tools]\nmodel = 2\n", {}},
        {"provider tables in first-seen order, spacing and comments allowed",
         "[model_providers.b]\n[model_providers.a]\n[ model_providers.b ]  # again\n[model_providers.a]\n",
         {"model_providers.b", "model_providers.a"}},
        {"base_url counted per provider; an array-of-tables header keeps the section",
         "[model_providers.a]\nbase_url = 1\n[[model_providers.a.extra]]\nbase_url = 2\n[model_providers.b]\n"
         "base_url = 3\n",
         {"model_providers.a.base_url"}},
        {"base_url in another table is not counted", "[other]\nbase_url = 1\nbase_url = 2\n", {}},
        {"a quoted provider table name is another table",
         "[model_providers.\"a\"]\n[model_providers.\"a\"]\nbase_url = 1\nbase_url = 2\n",
         {}},
        {"every splitlines boundary ends a line", "model = 1\xE2\x80\xA8model = 2\x0Bmodel = 3", {"model"}},
        {"everything at once",
         "model = 1\nmodel = 2\nmodel_provider = 1\nmodel_provider = 1\n[model_providers.x]\nbase_url = 1\n"
         "base_url = 2\n[model_providers.x]\n",
         {"model", "model_provider", "model_providers.x", "model_providers.x.base_url"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfigTomlInspector::scanConfigDuplicates(c.text), c.expected);
    }
}

TEST(ConfigTomlInspector, APathologicalLineCountsAsNeitherHeaderNorKey) {
    // Blanks inside an unclosed header make the header pattern backtrack without end; the engine stops it
    // and the scan must carry on rather than throw.
    const std::string text = "[" + std::string(3000, ' ') + "x\nmodel = 1\nmodel = 2\n";
    // The broken header neither opens a section nor counts as a key, so the two model lines after
    // it are still at the root and model is reported once.
    EXPECT_EQ(ConfigTomlInspector::scanConfigDuplicates(text), Keys{"model"});
}

// replaceProviderBaseURLText changes only the value on the single base_url line inside
// [model_providers.<id>]. It keeps the indentation, the key spacing and the line ending, and
// writes the new value as a double-quoted, JSON-escaped string.
TEST(ConfigTomlInspector, RewritesTheOneBaseUrlLineInPlace) {
    struct Case {
        const char* name;
        std::string before;  // the provider table's lines after its header
        std::string url;
        std::string after;
    };
    // If the old value is a simple quoted string, the spacing and comment after it survive as
    // written. If the value is bare or holds an escaped quote, the comment is rebuilt as '#' glued
    // to the value with its leading blanks (Unicode ones too) removed. Trailing text that is no
    // comment is dropped.
    const Case cases[] = {
        {"single quotes, spacing and comment kept", "base_url = 'u1'   # main\n", "u2",
         "base_url = \"u2\"   # main\n"},
        {"unquoted value: comment glued to the value", "  base_url=u1  # relay\n", "u2",
         "  base_url=\"u2\"#relay\n"},
        {"no line ending stays without one", "name = \"r\"\nbase_url = \"u1\"", "u2",
         "name = \"r\"\nbase_url = \"u2\""},
        {"carriage-return line feed kept", "base_url = \"u1\"\r\nname = \"r\"\r\n", "u2",
         "base_url = \"u2\"\r\nname = \"r\"\r\n"},
        {"a value holding its own escaped quote", "base_url = \"a\\\"b\"  #  note\n", "u2",
         "base_url = \"u2\"#note\n"},
        {"Unicode blanks before the comment text go too", "base_url=u1 #\xE3\x80\x80 note\n", "u2",
         "base_url=\"u2\"#note\n"},
        {"text after the value that is no comment", "base_url = \"u1\" junk\n", "u2", "base_url = \"u2\"\n"},
        {"the new value is a JSON string", "base_url = \"u1\"\n", "https://r.example/\"q\"\\\t\xC3\xA9",
         "base_url = \"https://r.example/\\\"q\\\"\\\\\\t\xC3\xA9\"\n"},
        {"commented base_url lines are not candidates", "# base_url = \"old\"\nbase_url = \"u1\"\n", "u2",
         "# base_url = \"old\"\nbase_url = \"u2\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The head puts another provider with its own base_url before the target, and gives the
        // target header inner blanks and a comment. This proves the right table is chosen and a
        // spaced header still matches.
        const std::string head =
            "model_provider = \"relay\"\n[model_providers.other]\nbase_url = \"o\"\n"
            "[ model_providers.relay ]  # the relay\n";
        // The tail table with a further base_url is appended only when the case ends in a newline.
        // Otherwise the case's last line must stay the file's last line, to test a value without a
        // line end.
        const std::string tail =
            c.before.empty() || c.before.back() != '\n' ? "" : "[other]\nbase_url = \"x\"\n";
        const auto rewrite =
            ConfigTomlInspector::replaceProviderBaseURLText(head + c.before + tail, "relay", c.url);
        EXPECT_EQ(rewrite.error, std::nullopt);
        // Every byte outside the edited line, including the other tables' base_url lines, must
        // come back unchanged.
        EXPECT_EQ(rewrite.text, head + c.after + tail);
    }
}

// Two refusal messages: the first when the [model_providers.relay] header is not found exactly
// once, the second when the header is found but no single base_url line inside it is.
TEST(ConfigTomlInspector, RefusesWhenTheLineIsNotFoundExactlyOnce) {
    const std::string noTable = "无法唯一定位 [model_providers.relay]，已跳过写入。";
    const std::string noLine = "无法唯一定位 [model_providers.relay] 内的 base_url，已跳过写入。";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Inline tables, dotted keys, quoted table names, a lookalike id and a repeated header all
    // fail the header search. A second base_url, a quoted key, or a base_url moved under an
    // array-of-tables header fail the line search; unlike in the duplicate scan, [[x]] here ends
    // the provider's lines.
    const Case cases[] = {
        {"inline table", "model_providers = { relay = { base_url = \"u\" } }\n", noTable},
        {"dotted keys", "model_providers.relay.base_url = \"u\"\n", noTable},
        {"quoted table name", "[model_providers.\"relay\"]\nbase_url = \"u\"\n", noTable},
        {"another provider only", "[model_providers.relay2]\nbase_url = \"u\"\n", noTable},
        {"header twice", "[model_providers.relay]\n[model_providers.relay]\nbase_url = \"u\"\n", noTable},
        {"two base_url lines", "[model_providers.relay]\nbase_url = \"u\"\nbase_url = \"v\"\n", noLine},
        {"quoted base_url key", "[model_providers.relay]\n\"base_url\" = \"u\"\n", noLine},
        {"base_url after an array-of-tables header", "[model_providers.relay]\n[[x]]\nbase_url = \"u\"\n",
         noLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rewrite = ConfigTomlInspector::replaceProviderBaseURLText(c.text, "relay", "https://new");
        EXPECT_EQ(rewrite.error, c.error);
        // On refusal the text is returned exactly as given, so a caller that writes it back
        // changes nothing.
        EXPECT_EQ(rewrite.text, c.text);
    }
}

// mendProviderText sets base_url, ensures requires_openai_auth = true sits right after it,
// comments out the provider's own env_key with a notice, and sets wire_api to "responses". Lines
// already holding those values are left alone.
TEST(ConfigTomlInspector, MendsOnlyTheLinesThatKeepTheKeyFromBeingSent) {
    const std::string retired =
        "  # 已停用：Codex 改用 auth.json 中的 API Key（requires_openai_auth = true）";
    // Prefix for every case; the root model_provider line already names relay and must come
    // through untouched.
    const std::string head = "model_provider = \"relay\"\n";
    // Another provider's env_key after the table stays.
    const std::string other = "[model_providers.other]\nenv_key = \"O\"\n";
    struct Case {
        const char* name;
        std::string table;  // the provider table, header included
        std::string mended;
        Text error = std::nullopt;
    };
    // A new line takes the indentation of the base_url line before it, and the commented env_key
    // keeps its own tab but loses its trailing blanks. A base_url of t/ already matches t because
    // trailing slashes are ignored when comparing, so no edit is made. An inline table that
    // already holds the right values raises no locating error. Quoted keys and multi-line strings
    // on lines that would need changing are refused.
    const Case cases[] = {
        {"indentation kept, the new line follows base_url",
         "[model_providers.relay]\n  base_url = 'o'  # relay\n\tenv_key = \"K\"  \n",
         "[model_providers.relay]\n  base_url = \"t\"  # relay\n  requires_openai_auth = true\n\t# env_key = "
         "\"K\"" +
             retired + "\n"},
        {"no base_url: both lines follow the header", "[model_providers.relay]\nname = \"R\"\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\nname = \"R\"\n"},
        {"the last line without a line end", "[model_providers.relay]\nbase_url = \"t\"",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n"},
        {"a value that is no Boolean true",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = \"true\"\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n"},
        {"already right: nothing changes",
         "[model_providers.relay]\nbase_url = \"t/\"\nrequires_openai_auth = true\n",
         "[model_providers.relay]\nbase_url = \"t/\"\nrequires_openai_auth = true\n"},
        {"already right as an inline table: nothing to locate",
         "model_providers.relay = { base_url = \"t\", requires_openai_auth = true }\n",
         "model_providers.relay = { base_url = \"t\", requires_openai_auth = true }\n"},
        {"an env_key of a sub-table is not the provider's",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n"
         "[model_providers.relay.extra]\nenv_key = \"S\"\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n"
         "[model_providers.relay.extra]\nenv_key = \"S\"\n"},
        {"a quoted requires_openai_auth key",
         "[model_providers.relay]\nbase_url = \"t\"\n\"requires_openai_auth\" = false\n", "",
         "无法唯一定位 [model_providers.relay] 内的 requires_openai_auth，已跳过写入。"},
        {"a quoted base_url key", "[model_providers.relay]\n\"base_url\" = \"o\"\n", "",
         "无法唯一定位 [model_providers.relay] 内的 base_url，已跳过写入。"},
        {"dotted keys", "model_providers.relay.base_url = \"o\"\n", "",
         "无法唯一定位 [model_providers.relay]，已跳过写入。"},
        {"wire_api takes \"responses\", spacing and comment kept",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n  wire_api  =  \"chat\"   "
         "# old\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n  wire_api  =  "
         "\"responses\"   # "
         "old\n"},
        {"a quoted wire_api key with a single-quoted value",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\n\"wire_api\"='chat'\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = "
         "true\n\"wire_api\"=\"responses\"\n"},
        {"a wire_api that is no string",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\nwire_api = 1\n",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\nwire_api = "
         "\"responses\"\n"},
        {"wire_api in a multi-line string",
         "[model_providers.relay]\nbase_url = \"t\"\nrequires_openai_auth = true\nwire_api = "
         "\"\"\"chat\"\"\"\n",
         "", "无法唯一定位 [model_providers.relay] 内的 wire_api，已跳过写入。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other provider's env_key is appended only after a bracketed table ending in a
        // newline, to show lines outside the relay table survive the mend.
        const std::string tail = c.table.starts_with('[') && c.table.ends_with('\n') ? other : "";
        const auto mend = ConfigTomlInspector::mendProviderText(head + c.table + tail, "relay", "t");
        EXPECT_EQ(mend.error, c.error);
        // A refused case expects the original table back, which is why c.mended is empty in those
        // cases.
        EXPECT_EQ(mend.text, head + (c.error ? c.table : c.mended) + tail);
    }
}

// mergeTemplateText brings the template's model_provider, its root model and its provider table
// into the config. The root keys go right after the last root key line, before any blank line and
// comments leading into the first table. The provider block is appended at the end after a blank
// line, with a newline added first if the text lacks one.
TEST(ConfigTomlInspector, MergesTheTemplateProviderAboveTheFirstTable) {
    const std::string templateText =
        "model = \"gpt-5\"\nmodel_provider = \"site\"\n# the relay\n[model_providers.site]\nbase_url = "
        "\"u\"\n"
        "[model_providers.site.http_headers]\nX = \"1\"\n\n# tools\n[tools]\nweb = true\n";
    // Expected provider block: the template's table and its sub-table, without the blank line,
    // comment and [tools] table after them.
    const std::string block =
        "[model_providers.site]\nbase_url = \"u\"\n[model_providers.site.http_headers]\nX = \"1\"\n";
    // One refusal message covers every case the merge cannot do, from an inline table of that id
    // to a template without a provider table.
    const std::string refused = "无法把 template.toml 的 model_provider 合并进 config.toml。";
    struct Case {
        const char* name;
        std::string text;
        std::string merged;
        Text error = std::nullopt;
        // Empty means the shared templateText; only the last case supplies its own template, which
        // names a provider but has no table for it.
        std::string templateText = "";
    };
    // A root model already present is kept and no template model is added, as the second case
    // shows. An existing table of the same id stays in place and suppresses the block. A
    // model_provider already naming site keeps its own quoting.
    const Case cases[] = {
        {"an empty file", "", "model_provider = \"site\"\nmodel = \"gpt-5\"\n\n" + block},
        {"above the comments that lead into the first table",
         "# mine\nmodel = \"o3\"\n\n# servers\n[mcp_servers.x]\ncommand = \"y\"",
         "# mine\nmodel = \"o3\"\nmodel_provider = \"site\"\n\n# servers\n[mcp_servers.x]\ncommand = "
         "\"y\"\n\n" +
             block},
        {"a file that starts with a table", "[tools]\nweb = false\n",
         "model_provider = \"site\"\nmodel = \"gpt-5\"\n[tools]\nweb = false\n\n" + block},
        {"a table of that id stays where it is, and no second one comes",
         "[model_providers.site]\nname = \"S\"\n",
         "model_provider = \"site\"\nmodel = \"gpt-5\"\n[model_providers.site]\nname = \"S\"\n"},
        {"a model_provider that is the template's already: only the model and the table come",
         "model_provider = 'site'\n[tools]\nweb = false\n",
         "model_provider = 'site'\nmodel = \"gpt-5\"\n[tools]\nweb = false\n\n" + block},
        {"a table of that id that is inline", "model_providers = { site = { name = \"S\" } }\n", "", refused},
        {"a model_provider naming another provider", "model_provider = \"mine\"\n", "", refused},
        {"a model_provider that is no string", "model_provider = 1\n", "", refused},
        {"a template without a provider table", "", "", refused, "model_provider = \"site\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merge = ConfigTomlInspector::mergeTemplateText(
            c.text, c.templateText.empty() ? templateText : c.templateText);
        EXPECT_EQ(merge.error, c.error);
        EXPECT_EQ(merge.text, c.error ? c.text : c.merged);
        // providerId is the template's id on success and empty on refusal.
        EXPECT_EQ(merge.providerId, c.error ? "" : "site");
    }
}

// retireRootProfileText comments out the root profile line and appends a notice ending in the
// profile name. switchRootModelProviderText rewrites the root model_provider value to "site". Both
// ignore keys inside tables and leave text without the root key unchanged. Both refuse when the
// value spans lines, is not a string for profile, or when a matching line also appears inside a
// multi-line string.
TEST(ConfigTomlInspector, EditsTheRootProfileAndModelProviderLinesInPlace) {
    const std::string retired = "  # 已停用：新版 Codex 不再读取根级 profile，需要时请运行 codex --profile ";
    const std::string noProfile = "无法唯一定位 config.toml 根级的 profile，已跳过写入。";
    const std::string noModelProvider = "无法唯一定位 config.toml 根级的 model_provider，已跳过写入。";
    // Both editors are wrapped in lambdas so they fit one Case field and share a single loop.
    const auto retire = [](const std::string& text) {
        return ConfigTomlInspector::retireRootProfileText(text);
    };
    const auto toSite = [](const std::string& text) {
        return ConfigTomlInspector::switchRootModelProviderText(text, "site");
    };
    struct Case {
        const char* name;
        std::function<BaseURLRewrite(const std::string&)> edit;
        std::string text;
        std::string edited;  // ignored when `error` is set
        Text error = std::nullopt;
    };
    // The name after the notice is shown bare when it is a plain name such as work or w-1.x, and
    // as written when it holds a blank or an escape, as with 'my work' and "work\n". Blanks before
    // a CRLF are dropped but the CRLF is kept. A model_provider that is no string is still
    // replaced.
    const Case cases[] = {
        {"a profile line becomes a comment; a profile key in a table is not the root's", retire,
         "model = \"o3\"\nprofile = \"work\"\n[tools]\nprofile = \"x\"\n",
         "model = \"o3\"\n# profile = \"work\"" + retired + "work\n[tools]\nprofile = \"x\"\n"},
        {"a quoted key, single quotes and the user's comment", retire,
         "  \"profile\" = 'my work'   # daily  \r\n",
         "  # \"profile\" = 'my work'   # daily" + retired + "'my work'\r\n"},
        {"the last line without a line end", retire, "profile=\"w-1.x\"",
         "# profile=\"w-1.x\"" + retired + "w-1.x"},
        {"a name with a final newline is shown as written", retire, "profile = \"work\\n\"\n",
         "# profile = \"work\\n\"" + retired + "\"work\\n\"\n"},
        {"no root profile", retire, "[profiles.work]\nmodel = \"m\"\n", "[profiles.work]\nmodel = \"m\"\n"},
        {"a profile on more than one line", retire, "profile = '''work'''\n", "", noProfile},
        {"a profile that is no string", retire, "profile = 5\n", "", noProfile},
        {"a profile line also inside a string", retire,
         "notes = \"\"\"\nprofile = \"old\"\n\"\"\"\nprofile = \"work\"\n", "", noProfile},
        {"the value switched, spacing and comment kept", toSite,
         "model = \"o3\"\nmodel_provider  = \"openai\"  # built in\n[model_providers.x]\nmodel_provider = "
         "1\n",
         "model = \"o3\"\nmodel_provider  = \"site\"  # built in\n[model_providers.x]\nmodel_provider = 1\n"},
        {"a quoted key and a single-quoted value", toSite, "'model_provider'='oss'\n",
         "'model_provider'=\"site\"\n"},
        {"a value that is no string", toSite, "model_provider = 3\n", "model_provider = \"site\"\n"},
        {"already that id", toSite, "model_provider = 'site'\n", "model_provider = 'site'\n"},
        {"no root model_provider", toSite, "[x]\nmodel_provider = \"y\"\n", "[x]\nmodel_provider = \"y\"\n"},
        {"a model_provider on more than one line", toSite, "model_provider = \"\"\"openai\"\"\"\n", "",
         noModelProvider},
        {"a model_provider line also inside a string", toSite,
         "model_provider = \"openai\"\nnotes = \"\"\"\nmodel_provider = \"mine\"\n\"\"\"\n", "",
         noModelProvider},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BaseURLRewrite edit = c.edit(c.text);
        EXPECT_EQ(edit.error, c.error);
        EXPECT_EQ(edit.text, c.error ? c.text : c.edited);
    }
}

// checkProviderEdit compares original and edited text for provider site and URL t. It is expected
// to return passed when a root profile was removed, model_provider switched and wire_api changed
// to responses with nothing else altered. It returns refusedByCodex when a root profile, a chat
// wire_api or a reserved provider table remains. It returns otherSettingsChanged when anything
// beyond those edits differs.
TEST(ConfigTomlInspector, TheCheckAllowsOnlyTheEditsThatMakeCodexLoadTheFile) {
    const std::string provider = "[model_providers.site]\nbase_url = \"t\"\nrequires_openai_auth = true\n";
    const std::string root = "model_provider = \"site\"\n";
    struct Case {
        const char* name;
        std::string original;
        std::string edited;
        ProviderEditCheck expected;
    };
    // Adding a missing wire_api or removing one both count as other changes, as does editing a
    // profile table even while its root profile line is removed.
    const Case cases[] = {
        {"profile retired, model_provider switched, wire_api mended",
         "profile = \"w\"\nmodel_provider = \"openai\"\n" + provider + "wire_api = \"chat\"\n",
         root + provider + "wire_api = \"responses\"\n", ProviderEditCheck::passed},
        {"a root profile left", "profile = \"w\"\n" + root + provider, "profile = \"w\"\n" + root + provider,
         ProviderEditCheck::refusedByCodex},
        {"wire_api left at chat", root + provider + "wire_api = \"chat\"\n",
         root + provider + "wire_api = \"chat\"\n", ProviderEditCheck::refusedByCodex},
        {"a reserved table", root + provider, root + provider + "[model_providers.ollama]\n",
         ProviderEditCheck::refusedByCodex},
        {"a missing wire_api added", root + provider, root + provider + "wire_api = \"responses\"\n",
         ProviderEditCheck::otherSettingsChanged},
        {"a wire_api taken out", root + provider + "wire_api = \"chat\"\n", root + provider,
         ProviderEditCheck::otherSettingsChanged},
        {"a profile table changed", "profile = \"w\"\n" + root + "[profiles.w]\nmodel = \"a\"\n" + provider,
         root + "[profiles.w]\nmodel = \"b\"\n" + provider, ProviderEditCheck::otherSettingsChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfigTomlInspector::checkProviderEdit(c.original, c.edited, "site", "t"), c.expected);
    }
}

// rstripSlashes removes only '/' characters at the very end. A blank after the last slash stops
// it, and input made only of slashes becomes empty.
TEST(ConfigTomlInspector, StripsOnlyTrailingSlashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://a/b//", "https://a/b"}, {"///", ""}, {"", ""}, {"a/b", "a/b"}, {"a/ ", "a/ "}};
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ConfigTomlInspector::rstripSlashes(text), expected) << text;
    }
}

}  // namespace
}  // namespace kestrune
