/*
 * Runs the installers' scripts through a shared CommandRunner and reads their marked output. The
 * login shell is fixed once, at construction. run puts the nvm prelude in front of the script and
 * hands it to that shell, while runIsolated passes the script unchanged to /bin/sh. markedFields
 * and shellSingleQuote serve the scripts that the installers build and parse.
 */
#include "Installers/NodeShell.h"

#include <utility>

#include "Platform/DefaultShell.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

// A SHELL made only of blanks trims to empty and falls back to the platform default.
std::string loginShellFor(const Environment& environment) {
    if (const auto shell = environment.find("SHELL"); shell != environment.end()) {
        std::string trimmed = Unicode::trimWhitespaceAndNewlines(shell->second);
        if (!trimmed.empty()) {
            return trimmed;
        }
    }
    return Platform::defaultLoginShell();
}

// Keeps empty pieces, so "a\t\tb" gives {"a", "", "b"} and each field keeps its position.
std::vector<std::string> splitAll(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

NodeShell::NodeShell(std::shared_ptr<CommandRunner> commandRunner, const Environment& environment)
    : commandRunner_(std::move(commandRunner)), loginShell_(loginShellFor(environment)) {}

CommandResult NodeShell::run(const std::string& script, double timeout) const {
    std::string command(nvmPrelude);
    command += script;
    // The -i and -l flags make the shell read the user's startup files, so settings made there
    // reach the script.
    return commandRunner_->run(loginShell_, {"-ilc", command}, std::nullopt, std::nullopt, timeout);
}

CommandResult NodeShell::runIsolated(const std::string& script, const Environment& environment,
                                     double timeout, double killGrace) const {
    return commandRunner_->run("/bin/sh", {"-c", script}, environment, std::nullopt, timeout, killGrace);
}

std::optional<std::vector<std::string>> NodeShell::markedFields(std::string_view output,
                                                                std::string_view marker) {
    std::optional<std::vector<std::string>> result;
    std::size_t lineStart = 0;
    // The <= lets an empty output still visit one empty line; the break below is what ends the
    // loop.
    while (lineStart <= output.size()) {
        const auto lineEnd = output.find('\n', lineStart);
        const auto line = output.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        // The tab must follow at once, so a longer marker that merely begins with this one never matches.
        if (line.size() > marker.size() && line.substr(0, marker.size()) == marker &&
            line[marker.size()] == '\t') {
            auto fields = splitAll(line.substr(marker.size() + 1), '\t');
            for (auto& field : fields) {
                field = Unicode::trimWhitespace(field);
            }
            // A later match replaces an earlier one: "M\ta\nM\tb" with marker "M" gives {"b"}.
            result = std::move(fields);
        }
        if (lineEnd == std::string_view::npos) {
            break;
        }
        lineStart = lineEnd + 1;
    }
    return result;
}

// Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellSingleQuote(std::string_view value) {
    std::string quoted = "'";
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace kestrune
