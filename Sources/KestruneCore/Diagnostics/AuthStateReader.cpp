/*
 * Reads Codex's auth.json into an AuthState, filling exists, isFile and hasApiKey as each check
 * passes. Every outcome ends with exactly one code via withCode. The checks run in order: the file
 * exists, it is a regular file, its text is readable, it is a JSON object, and it holds a
 * non-empty OPENAI_API_KEY string. The first failing check ends the read. The full key is stored
 * only with includeSecret; otherwise only its redacted form is kept.
 */
#include "Diagnostics/AuthStateReader.h"

#include <exception>
#include <string_view>
#include <utility>

#include "Diagnostics/DiagnosticsRedaction.h"
#include "Support/FileSystem.h"
#include "Support/JSONValue.h"
#include "Support/PythonJSON.h"
#include "Support/PythonText.h"
#include "Support/Unicode.h"

namespace kestrune::AuthStateReader {

namespace {

constexpr std::string_view kApiKeyMember = "OPENAI_API_KEY";
constexpr std::string_view kInvalidJSON = "invalid JSON";
constexpr std::string_view kNotAnObject = "auth.json must be an object";

// The code list is replaced rather than appended to, and the error is reset to absent unless one
// is given, so no earlier error survives.
AuthState withCode(AuthState state, std::string_view code, std::optional<std::string> error = std::nullopt) {
    state.codes = {std::string(code)};
    state.error = std::move(error);
    return state;
}

AuthState readFile(AuthState state, const std::string& path, bool includeSecret) {
    state.exists = FileSystem::exists(path);
    if (!state.exists) {
        return withCode(std::move(state), AuthStateCodes::missing);
    }
    if (!FileSystem::isRegularFile(path)) {
        // A folder, or anything else that is not a plain file (a FIFO would block the read forever).
        return withCode(std::move(state), AuthStateCodes::notFile);
    }
    state.isFile = true;

    std::string text;
    try {
        // Line endings come back as "\n" whichever the file used.
        text = PythonText::readText(path);
    } catch (const std::exception& error) {
        return withCode(std::move(state), AuthStateCodes::readFailed, error.what());
    }

    JSONValue value;
    try {
        value = PythonJSON::parse(text);
    } catch (const std::exception&) {
        // The parser's own message is dropped in favour of fixed text.
        return withCode(std::move(state), AuthStateCodes::jsonInvalid, std::string(kInvalidJSON));
    }
    if (!value.isObject()) {
        return withCode(std::move(state), AuthStateCodes::jsonInvalid, std::string(kNotAnObject));
    }

    const JSONValue* member = value[kApiKeyMember];
    // A key that is not a string, such as a number or null, counts as missing, just like an absent
    // or whitespace-only key.
    const std::string* rawKey = member != nullptr ? member->stringValue() : nullptr;
    std::string key = rawKey != nullptr ? Unicode::trimWhitespaceAndNewlines(*rawKey) : std::string();
    if (key.empty()) {
        return withCode(std::move(state), AuthStateCodes::apiKeyMissing);
    }
    // The ok code is set here, and the key fields are filled only after it.
    state = withCode(std::move(state), AuthStateCodes::ok);
    state.hasApiKey = true;
    state.redactedApiKey = DiagnosticsRedaction::redactSecret(key);
    if (includeSecret) {
        state.apiKey = std::move(key);
    }
    return state;
}

}  // namespace

AuthState readAuthState(const std::string& path, bool includeSecret) {
    AuthState state;
    state.path = path;
    try {
        // readFile gets a copy of `state`, so a failure caught here reports only the path and none
        // of the partly filled fields.
        return readFile(state, path, includeSecret);
    } catch (const std::exception& error) {
        // Only a failing allocation can get here; the reading still ends with exactly one code.
        return withCode(std::move(state), AuthStateCodes::readFailed, error.what());
    }
}

}  // namespace kestrune::AuthStateReader
