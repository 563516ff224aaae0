#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Configuration/ConfigState.h"

namespace kestrune {

// The outcome of rewriting one provider's base_url line: with `error` set, `text` is the input unchanged.
struct BaseURLRewrite {
    std::string text;
    std::optional<std::string> error;

    bool operator==(const BaseURLRewrite&) const = default;
};

// A text with the site template's provider merged in, and that provider's id.
struct TemplateMerge {
    std::string text;
    std::string providerId;
    std::optional<std::string> error;  // set: `text` is the input unchanged

    bool operator==(const TemplateMerge&) const = default;
};

// Provider ids Codex keeps for its built-in providers: a [model_providers.<id>] table under one of them makes
// Codex refuse to start.
inline constexpr std::array<std::string_view, 3> reservedProviderIds = {"openai", "ollama", "lmstudio"};

// The provider Codex uses for a config text, and what it needs to send the key of auth.json to the relay.
struct ProviderSelection {
    std::optional<std::string> providerId;          // the root model_provider, when it is a string
    bool isTable = false;                           // model_providers.<providerId> is a table
    std::optional<std::string> baseUrl;             // its base_url string, trailing "/" removed
    bool requiresOpenAiAuth = false;                // its requires_openai_auth is the Boolean true
    bool hasEnvKey = false;                         // it names an environment variable to take the key from
    bool wireApiAccepted = true;                    // its wire_api is absent or the string "responses"
    bool hasRootProfile = false;                    // the root holds a profile key
    std::optional<std::string> reservedProviderId;  // the first of reservedProviderIds under model_providers

    // Codex would send the auth.json key to `target`: an env_key wins over requires_openai_auth and fails
    // when its variable is unset, and without requires_openai_auth no key is sent at all.
    bool sendsAuthKeyTo(std::string_view target) const;

    // Codex would load the file and send the key to `target`: it refuses a root profile, a wire_api other
    // than "responses" and a table under a reserved id.
    bool isAt(std::string_view target) const;

    bool operator==(const ProviderSelection&) const = default;
};

// The outcome of the check before an edited text may replace config.toml.
enum class ProviderEditCheck {
    passed,
    notPointedAtTarget,    // not TOML, another provider selected, or base_url is not the target
    authKeyNotSent,        // requires_openai_auth is not true, or an env_key is left
    refusedByCodex,        // a root profile, a wire_api other than "responses" or a reserved table is left
    otherSettingsChanged,  // a setting the edit had no business with differs
};

// Reads Codex's config.toml into a summary and edits its one base_url line in place. Nothing here throws.
namespace ConfigTomlInspector {

ConfigState readConfigState(const std::string& path);

// The summary of a text already read: the steps of readConfigState after the read, with `path` absent.
// Used to check a rewritten text before it replaces the file.
ConfigState inspectConfigText(std::string_view text);

// Keys and tables written more than once, found line by line so that they can be named even when the
// TOML reader rejects the file.
std::vector<std::string> scanConfigDuplicates(std::string_view text);

// Replaces the value of the single base_url line in the single [model_providers.<providerId>] table,
// keeping its indentation, spacing, comment and line ending.
BaseURLRewrite replaceProviderBaseURLText(std::string_view text, std::string_view providerId,
                                          std::string_view baseUrl);

// The provider selection of a text; none when the text is not TOML.
std::optional<ProviderSelection> selectProvider(std::string_view text);

// Makes the one [model_providers.<providerId>] table send the auth.json key to `baseUrl`: base_url takes the
// URL (a line is added after the header when the table has none), requires_openai_auth becomes true (a line
// is added after base_url when absent), every env_key line becomes a comment that says why, and a wire_api
// other than "responses" takes that value (a missing one stays missing). A setting that is already right
// keeps its line, and every other line stays byte for byte. Refuses, with the text unchanged, when a line to
// change cannot be located exactly once.
BaseURLRewrite mendProviderText(std::string_view text, std::string_view providerId, std::string_view baseUrl);

// Turns the root profile line into a comment that names the replacement, `codex --profile <name>`. A text
// without a root profile comes back unchanged. Refuses, with the text unchanged, unless the profile is a
// string on exactly one line of the root.
BaseURLRewrite retireRootProfileText(std::string_view text);

// Gives the root model_provider line the value `providerId`, keeping its spacing and comment. A text without
// a root model_provider, or whose model_provider is that id already, comes back unchanged. Refuses, with the
// text unchanged, unless the value sits on exactly one line of the root.
BaseURLRewrite switchRootModelProviderText(std::string_view text, std::string_view providerId);

// A TOML text without model_provider, or whose model_provider is the template's already, with the template's
// provider merged in: the template's model_provider, when the text has none, and its model, when the text has
// none, go in at the top level before the first table; the template's provider table is appended unless the
// text has a [model_providers.<id>] table already, which is kept for mendProviderText. Every other line stays
// byte for byte. `error` when the template has no provider table to copy or the text cannot take it.
TemplateMerge mergeTemplateText(std::string_view text, std::string_view templateText);

// The check before `edited` replaces `original`: it parses, selects `providerId`, that provider sends the
// auth.json key to `baseUrl`, Codex would load it, and nothing else differs but that provider's base_url,
// requires_openai_auth, env_key and wire_api, the root model_provider, a root profile taken out, a root model
// that `original` lacks, and a provider table that `original` lacks.
ProviderEditCheck checkProviderEdit(std::string_view original, std::string_view edited,
                                    std::string_view providerId, std::string_view baseUrl);

// Removes every trailing "/" ("a//" -> "a", "//" -> "").
std::string rstripSlashes(std::string_view text);

}  // namespace ConfigTomlInspector

}  // namespace kestrune
