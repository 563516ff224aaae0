#include "NewAPI/NewApiRedaction.h"

#include <algorithm>

#include "NewAPI/NewApiConstants.h"

namespace kestrune::NewApiRedaction {

namespace {

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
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

// Secrets and keys are found in the original text and each overlapping group is replaced as a whole.
// Replacing one after another lets a short secret cut into a key ("sk-abc" with the secret "abc" left
// "sk-[REDACTED]" only by luck, and with the secret "s" left "k-abc" in plain sight), so no part of either
// may survive.
std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    struct Span {
        std::size_t begin;
        std::size_t end;
        bool secret;
    };
    std::vector<Span> spans;
    for (const auto& secret : secrets) {
        if (!secret || secret->empty()) {
            continue;
        }
        for (std::size_t at = text.find(*secret); at != std::string_view::npos;
             at = text.find(*secret, at + 1)) {
            spans.push_back({at, at + secret->size(), true});
        }
    }
    constexpr std::string_view prefix = NewApiConstants::apiKeyPrefix;
    for (std::size_t at = text.find(prefix); at != std::string_view::npos;) {
        std::size_t end = at + prefix.size();
        while (end < text.size() && isKeyCharacter(text[end])) {
            ++end;
        }
        if (end > at + prefix.size()) {
            spans.push_back({at, end, false});
            at = text.find(prefix, end);
        } else {
            at = text.find(prefix, at + 1);
        }
    }
    if (spans.empty()) {
        return std::string(text);
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });

    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < spans.size();) {
        Span group = spans[i++];
        while (i < spans.size() && spans[i].begin < group.end) {
            group.end = std::max(group.end, spans[i].end);
            group.secret = true;  // a key that meets a secret is no longer shown as a key
            ++i;
        }
        result.append(text.substr(copied, group.begin - copied));
        result.append(group.secret ? NewApiConstants::redactedSecretText
                                   : NewApiConstants::redactedApiKeyText);
        copied = group.end;
    }
    result.append(text.substr(copied));
    return result;
}

std::string redactText(std::string_view text, const std::optional<std::string>& secret) {
    return redactText(text, std::vector<std::optional<std::string>>{secret});
}

}  // namespace kestrune::NewApiRedaction
