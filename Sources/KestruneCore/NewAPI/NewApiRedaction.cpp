#include "NewAPI/NewApiRedaction.h"

#include <algorithm>

#include "NewAPI/NewApiConstants.h"

namespace kestrune::NewApiRedaction {

namespace {

bool isKeyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Where the key that starts with the prefix at `at` ends; `at` itself when no key character follows.
std::size_t keyEnd(std::string_view text, std::size_t at) {
    std::size_t end = at + NewApiConstants::apiKeyPrefix.size();
    if (end >= text.size() || !isKeyCharacter(text[end])) {
        return at;
    }
    while (end < text.size() && isKeyCharacter(text[end])) {
        ++end;
    }
    return end;
}

// At one position, spans are taken in this order: a mark already in the text must be known before a secret
// inside it is looked at.
enum class SpanKind { existingMark, finding, key, secret };

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    SpanKind kind = SpanKind::secret;
    std::string_view mark;
};

// One source of spans in the order of their start: the occurrences of one secret, the keys, the findings or
// the marks already in the text. Scanning lazily keeps memory flat however many matches a long text holds.
class SpanSource {
public:
    SpanSource(std::string_view text, SpanKind kind, std::string_view needle = {},
               std::span<const Finding> findings = {})
        : text_(text), kind_(kind), needle_(needle), findings_(findings) {
        advance();
    }

    const std::optional<Span>& current() const { return current_; }

    void advance() {
        current_.reset();
        switch (kind_) {
            case SpanKind::secret:
                // Overlapping occurrences too: "abab" in "ababab" must take the whole run.
                if (const std::size_t at = text_.find(needle_, from_); at != std::string_view::npos) {
                    current_ = Span{at, at + needle_.size(), kind_, {}};
                    from_ = at + 1;
                }
                break;
            case SpanKind::key:
                for (std::size_t at = text_.find(NewApiConstants::apiKeyPrefix, from_);
                     at != std::string_view::npos; at = text_.find(NewApiConstants::apiKeyPrefix, at + 1)) {
                    if (const std::size_t end = keyEnd(text_, at); end != at) {
                        current_ = Span{at, end, kind_, NewApiConstants::redactedApiKeyText};
                        from_ = end;
                        break;
                    }
                }
                break;
            case SpanKind::finding:
                if (from_ < findings_.size()) {
                    const Finding& finding = findings_[from_++];
                    current_ = Span{finding.begin, finding.end, kind_, finding.mark};
                }
                break;
            case SpanKind::existingMark:
                if (const std::size_t at = text_.find(NewApiConstants::redactedSecretText, from_);
                    at != std::string_view::npos) {
                    constexpr std::string_view prefix = NewApiConstants::apiKeyPrefix;
                    const bool keyMark =
                        at >= prefix.size() && text_.substr(at - prefix.size(), prefix.size()) == prefix;
                    from_ = at + NewApiConstants::redactedSecretText.size();
                    current_ = Span{keyMark ? at - prefix.size() : at, from_, kind_, {}};
                }
                break;
        }
    }

private:
    std::string_view text_;
    SpanKind kind_;
    std::string_view needle_;
    std::span<const Finding> findings_;
    std::size_t from_ = 0;
    std::optional<Span> current_;
};

// Overlapping spans, joined.
struct Group {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool replaced = false;  // a group of existing marks alone stays as it is
    // The longest key or finding that starts where the group starts: the group shows its mark when it is
    // exactly that span.
    std::size_t markEnd = 0;
    std::string_view mark;

    void add(const Span& span) {
        end = std::max(end, span.end);
        replaced = replaced || span.kind != SpanKind::existingMark;
        if (!span.mark.empty() && span.begin == begin && span.end > markEnd) {
            markEnd = span.end;
            mark = span.mark;
        }
    }
};

}  // namespace

// A hand-written scan: the key pattern is one literal and one ASCII class, so a single left-to-right pass
// finds the same leftmost, longest, non-overlapping matches a regular expression would.
std::string redactApiKeys(std::string_view text) {
    constexpr std::string_view prefix = NewApiConstants::apiKeyPrefix;
    std::string result;
    std::size_t copied = 0;
    std::size_t at = text.find(prefix);
    while (at != std::string_view::npos) {
        const std::size_t end = keyEnd(text, at);
        if (end == at) {
            at = text.find(prefix, at + 1);
            continue;
        }
        if (result.empty()) {
            result.reserve(text.size());
        }
        result.append(text.substr(copied, at - copied));
        result.append(NewApiConstants::redactedApiKeyText);
        copied = end;
        at = text.find(prefix, end);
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

// Everything is found in the original text and each overlapping group is replaced as a whole. Replacing one
// after another lets a short secret cut into a key ("sk-abc" with the secret "s" left "k-abc" in plain
// sight), a secret cut the key prefix apart so the key pattern no longer sees the key, and a later secret
// garble the marks of earlier ones.
std::string redactGroups(std::string_view text, std::span<const std::string_view> secrets,
                         std::span<const Finding> findings) {
    std::vector<SpanSource> sources;
    sources.reserve(secrets.size() + 3);
    sources.emplace_back(text, SpanKind::existingMark);
    sources.emplace_back(text, SpanKind::finding, std::string_view(), findings);
    sources.emplace_back(text, SpanKind::key);
    for (const std::string_view secret : secrets) {
        if (!secret.empty()) {
            sources.emplace_back(text, SpanKind::secret, secret);
        }
    }

    std::string result;
    std::size_t copied = 0;
    const auto close = [&](const Group& group) {
        if (!group.replaced) {
            return;
        }
        if (result.empty()) {
            result.reserve(text.size());
        }
        result.append(text.substr(copied, group.begin - copied));
        result.append(group.markEnd == group.end ? group.mark : NewApiConstants::redactedSecretText);
        copied = group.end;
    };

    std::optional<Group> group;
    std::optional<Span> lastMark;
    for (;;) {
        SpanSource* next = nullptr;
        for (auto& source : sources) {
            if (source.current() && (next == nullptr || source.current()->begin < next->current()->begin)) {
                next = &source;
            }
        }
        if (next == nullptr) {
            break;
        }
        const Span span = *next->current();
        next->advance();
        if (span.kind == SpanKind::existingMark) {
            lastMark = span;
        } else if (span.kind == SpanKind::secret && lastMark && span.begin >= lastMark->begin &&
                   span.end <= lastMark->end) {
            continue;  // a secret that is part of a mark shows nothing of its own there
        }
        if (group && span.begin < group->end) {
            group->add(span);
            continue;
        }
        if (group) {
            close(*group);
        }
        group = Group{span.begin, span.begin, false, 0, {}};
        group->add(span);
    }
    if (group) {
        close(*group);
    }
    if (copied == 0 && result.empty()) {
        return std::string(text);
    }
    result.append(text.substr(copied));
    return result;
}

std::string redactText(std::string_view text, const std::vector<std::optional<std::string>>& secrets) {
    std::vector<std::string_view> present;
    present.reserve(secrets.size());
    for (const auto& secret : secrets) {
        if (secret && !secret->empty()) {
            present.emplace_back(*secret);
        }
    }
    return redactGroups(text, present);
}

std::string redactText(std::string_view text, const std::optional<std::string>& secret) {
    return redactText(text, std::vector<std::optional<std::string>>{secret});
}

}  // namespace kestrune::NewApiRedaction
