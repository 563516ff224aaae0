#include "NewAPI/NewApiRedaction.h"

#include <cstring>

#include "NewAPI/NewApiConstants.h"

namespace kestrune::NewApiRedaction {

namespace {

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

void replaceAll(std::string& text, std::string_view needle, std::string_view replacement) {
    std::size_t found = text.find(needle);
    if (found == std::string::npos) {
        return;
    }
    if (replacement.size() <= needle.size()) {
        // Shrinks or keeps the length: compact in place, the write position never passing the read one,
        // rather than copy the whole text once more.
        char* data = text.data();
        std::size_t write = found;
        std::size_t read = found;
        while (found != std::string::npos) {
            std::memmove(data + write, data + read, found - read);
            write += found - read;
            std::memcpy(data + write, replacement.data(), replacement.size());
            write += replacement.size();
            read = found + needle.size();
            found = text.find(needle, read);
        }
        std::memmove(data + write, data + read, text.size() - read);
        text.resize(write + text.size() - read);
        return;
    }
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    std::size_t from = 0;
    while (found != std::string::npos) {
        result.append(text, from, found - from);
        result.append(replacement);
        from = found + needle.size();
        found = text.find(needle, from);
    }
    result.append(text, from, std::string::npos);
    text = std::move(result);
}

}  // namespace

// A hand-written scan: the key pattern is one literal and one ASCII class, so a single left-to-right pass
// finds the same leftmost, longest, non-overlapping matches a regular expression would.
std::string redactApiKeys(std::string_view text) {
    constexpr std::string_view prefix = NewApiConstants::apiKeyPrefix;
    std::string result;
    std::size_t copied = 0;
    std::size_t at = text.find(prefix);
    while (at != std::string_view::npos) {
        std::size_t end = at + prefix.size();
        if (end < text.size() && isKeyCharacter(text[end])) {
            while (end < text.size() && isKeyCharacter(text[end])) {
                ++end;
            }
            if (result.empty()) {
                result.reserve(text.size());
            }
            result.append(text.substr(copied, at - copied));
            result.append(NewApiConstants::redactedApiKeyText);
            copied = end;
            at = text.find(prefix, end);
        } else {
            at = text.find(prefix, at + 1);
        }
    }
    if (copied == 0) {
        return std::string(text);
    }
    result.append(text.substr(copied));
    return result;
}

std::string redactSecret(std::string_view text) {
    return redactApiKeys(text);
}

std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    std::string current(text);
    for (const auto& secret : secrets) {
        if (secret && !secret->empty()) {
            replaceAll(current, *secret, NewApiConstants::redactedSecretText);
        }
    }
    return redactApiKeys(current);
}

std::string redactText(std::string_view text, const std::optional<std::string>& secret) {
    return redactText(text, std::vector<std::optional<std::string>>{secret});
}

}  // namespace kestrune::NewApiRedaction
