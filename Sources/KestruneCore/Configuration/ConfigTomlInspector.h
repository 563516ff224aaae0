#pragma once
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

// Removes every trailing "/" ("a//" -> "a", "//" -> "").
std::string rstripSlashes(std::string_view text);

}  // namespace ConfigTomlInspector

}  // namespace kestrune
