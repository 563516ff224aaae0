#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// What a reconcile call did, as a stable snake_case code.
struct ReconcileStrategies {
    static constexpr std::string_view emptyKeyError = "empty_key_error";
    static constexpr std::string_view notFileError = "not_file_error";
    static constexpr std::string_view missingWritten = "missing_written";
    static constexpr std::string_view readError = "read_error";
    static constexpr std::string_view invalidReplaced = "invalid_replaced";
    static constexpr std::string_view sameKeyNoop = "same_key_noop";
    static constexpr std::string_view differentKeyReplaced = "different_key_replaced";
    static constexpr std::string_view writeError = "write_error";
    static constexpr std::string_view templateMissing = "template_missing";
    static constexpr std::string_view missingTemplateWritten = "missing_template_written";
    static constexpr std::string_view templateReplacedInvalid = "template_replaced_invalid";
    static constexpr std::string_view alreadyTarget = "already_target";
    static constexpr std::string_view baseUrlReplaced = "base_url_replaced";
    // The provider already pointed at the target, but Codex would not have sent the auth.json key to it or
    // would have refused the file (a root profile, a wire_api other than "responses"); that was mended in
    // place.
    static constexpr std::string_view providerAuthMended = "provider_auth_mended";
    // A valid file whose model_provider was missing or named no usable table got the template's provider
    // merged in; the rest was kept.
    static constexpr std::string_view templateMerged = "template_merged";
};

struct ReconcileAuthResult {
    bool ok = false;       // the file now holds the key, written or not
    bool changed = false;  // this call wrote the file
    std::string strategy;
    std::string authPath;
    std::optional<std::string> backupPath;  // only when an existing file was replaced
    std::optional<std::string> error;       // exactly when !ok; never holds the key

    bool operator==(const ReconcileAuthResult&) const = default;
};

struct ReconcileConfigResult {
    bool ok = false;
    bool changed = false;
    std::string strategy;
    std::string configPath;
    std::optional<std::string> templatePath;
    std::optional<std::string> backupPath;
    std::optional<std::string> error;

    bool operator==(const ReconcileConfigResult&) const = default;
};

// Points Codex's auth.json and config.toml at the relay without losing what the user had. Both operations
// are thread-safe, block for their file I/O and never throw.
class CodexConfigStoring {
public:
    virtual ~CodexConfigStoring() = default;

    virtual ReconcileAuthResult reconcileAuth(const std::string& apiKey,
                                              const std::string& authPath) const = 0;
    virtual ReconcileConfigResult reconcileConfig(const std::string& targetBaseURL,
                                                  const std::string& configPath,
                                                  const std::optional<std::string>& templatePath) const = 0;
};

}  // namespace kestrune
