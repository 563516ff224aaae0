/*
 * Reconciles Codex's key file and config file with a given API key and target base URL. Each
 * reconcile is a single pass that ends in one result naming a strategy, with either an error or an
 * optional backup path. Both passes resolve the path through placeOf, which follows symbolic links
 * only to regular files under the home folder. A pass then writes a missing file fresh, leaves a
 * matching one alone, or backs the old file up beside the given path and replaces its content
 * atomically. Config edits go through ConfigTomlInspector and are written only when its check
 * against the original text passes; otherwise the template replaces the file or the pass fails.
 * Backup names carry a local-time stamp from the injected clock.
 */
#include "Configuration/CodexConfigStore.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Configuration/ConfigTomlInspector.h"
#include "RemoteConfig/RemoteConfigEnvironment.h"
#include "Support/FileSystem.h"
#include "Support/JSONValue.h"
#include "Support/PythonJSON.h"
#include "Support/PythonText.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

// Fixed messages returned in a result's error field.
constexpr std::string_view kEmptyKey = "API Key 不能为空。";
constexpr std::string_view kAuthNotFile = "auth.json 路径已存在，但它不是文件。";
constexpr std::string_view kConfigNotFile = "config.toml 路径已存在，但它不是文件。";
constexpr std::string_view kTemplateMissing = "未找到 template.toml。";
constexpr std::string_view kRewriteNotVerified = "改写后的 config.toml 未指向目标 base_url，已跳过写入。";
constexpr std::string_view kAuthKeyNotSent =
    "改写后的 config.toml 仍不会让 Codex 发送 auth.json 中的 API Key，已跳过写入。";
constexpr std::string_view kOtherSettingsChanged = "改写会改动 config.toml 中的其他设置，已跳过写入。";
constexpr std::string_view kConfigTooLarge = "config.toml 超过 8 MiB，不像是 Codex 的配置文件，已保持原样。";
constexpr std::string_view kAuthTooLarge = "auth.json 超过 8 MiB，不像是 Codex 的密钥文件，已保持原样。";
constexpr std::string_view kConfigLinkOutsideHome =
    "config.toml 是指向用户主目录之外的符号链接，已跳过写入。";
constexpr std::string_view kAuthLinkOutsideHome = "auth.json 是指向用户主目录之外的符号链接，已跳过写入。";
constexpr std::string_view kConfigLinkUnresolved = "config.toml 是无法解析到普通文件的符号链接，已跳过写入。";
constexpr std::string_view kAuthLinkUnresolved = "auth.json 是无法解析到普通文件的符号链接，已跳过写入。";

constexpr std::string_view kCodexWouldRefuse = "改写后的 config.toml 仍会被 Codex 拒绝加载，已跳过写入。";

// Renaming the user's table would break whatever else refers to it, so the user is asked to do it.
std::string reservedProviderMessage(std::string_view providerId) {
    // The message names the offending table id, so the user knows which table to rename.
    return "config.toml 中的 [model_providers." + std::string(providerId) +
           "] 使用了 Codex 保留的提供方名称，Codex 会拒绝启动；请将该表改名后重试，已跳过写入。";
}

// Both results share their outcome fields; a finished result never mixes a failure with a backup path.
template <typename Result>
Result failed(Result& result, std::string_view strategy, std::string error) {
    // Every outcome field is set, so nothing set earlier on the result survives into the failure.
    result.ok = false;
    result.changed = false;
    result.strategy = strategy;
    result.backupPath.reset();
    result.error = std::move(error);
    // Returned by value, so the callers' lambdas can end a pass with a single return statement.
    return result;
}

template <typename Result>
Result succeeded(Result& result, std::string_view strategy, bool changed,
                 std::optional<std::string> backupPath) {
    result.ok = true;
    result.changed = changed;
    result.strategy = strategy;
    result.backupPath = std::move(backupPath);
    // A success never carries an error text.
    result.error.reset();
    return result;
}

// The key file is the user's secret: created private, and never left readable by others when replaced.
constexpr mode_t kAuthMode = 0600;
// Mode for a new config file, and the fallback when a config file's mode cannot be read.
constexpr mode_t kConfigMode = 0644;
// Enough for any real folder; a bound keeps a folder crowded with backups of one second finite.
constexpr int kMaxBackupNumber = 1000;

// Pads with leading zeros to at least `width` characters: 7 at width 2 gives "07", 1234 at width 4
// is unchanged, and width 1 never pads.
std::string zeroPadded(int value, int width) {
    // Sixteen characters hold any int's digits and sign, so to_chars cannot run out of room.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    std::string text(digits, end);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

// Something there that is neither absent nor a plain file (a folder, a FIFO that would block a read).
bool isPresentButNotFile(const std::string& path) {
    // A missing path passes this test, since it will simply be created.
    return FileSystem::exists(path) && !FileSystem::isRegularFile(path);
}

void createParent(const std::string& path) {
    const std::string parent = FileSystem::parentPath(path);
    // A bare file name has no parent to create.
    if (!parent.empty()) {
        FileSystem::createDirectories(parent);
    }
}

std::string authText(const std::string& key) {
    JSONValue::Object members;
    members.emplace(ConfigurationConstants::openAiApiKeyJsonKey, JSONValue::string(key));
    // Sorted keys, a two-space indent and a trailing newline make the same key always give the
    // same bytes.
    return PythonJSON::dumpsSortedIndent2(JSONValue::object(std::move(members))) + "\n";
}

// True only when the text parses, holds the key member, and that member is a string equal to
// `key`; a number, a missing member or bad JSON all count as different.
bool holdsExactly(const std::string& text, const std::string& key) {
    try {
        const JSONValue value = PythonJSON::parse(text);
        const JSONValue* member = value[ConfigurationConstants::openAiApiKeyJsonKey];
        const std::string* stored = member == nullptr ? nullptr : member->stringValue();
        return stored != nullptr && *stored == key;
    } catch (const PythonJSONError&) {
        return false;
    }
}

// Decides only which strategy name a replacement reports; the file is replaced either way.
bool isJSON(const std::string& text) {
    try {
        PythonJSON::parse(text);
        return true;
    } catch (const PythonJSONError&) {
        return false;
    }
}

std::string checkFailureText(ProviderEditCheck check) {
    switch (check) {
        case ProviderEditCheck::authKeyNotSent:
            return std::string(kAuthKeyNotSent);
        case ProviderEditCheck::otherSettingsChanged:
            return std::string(kOtherSettingsChanged);
        case ProviderEditCheck::refusedByCodex:
            return std::string(kCodexWouldRefuse);
        // Any other check that did not pass gets the generic not-verified message.
        default:
            return std::string(kRewriteNotVerified);
    }
}

// `edited` (the file as read, possibly with its root profile retired and its model_provider switched) with
// the template's provider merged in and made to send the key to the target, when that passes the check
// against `original`.
std::optional<std::string> mergedWithTemplate(const std::string& original, const std::string& edited,
                                              const std::string& templateText, const std::string& target) {
    // Each step can refuse: a failed merge, a failed mend, or a check other than passed all give
    // nullopt, and the caller falls back to the plain template.
    const TemplateMerge merged = ConfigTomlInspector::mergeTemplateText(edited, templateText);
    if (merged.error) {
        return std::nullopt;
    }
    const BaseURLRewrite mended =
        ConfigTomlInspector::mendProviderText(merged.text, merged.providerId, target);
    // Checked against `original` rather than `edited`, so the retire and switch edits must also
    // keep every other setting the file had.
    if (mended.error || ConfigTomlInspector::checkProviderEdit(original, mended.text, merged.providerId,
                                                               target) != ProviderEditCheck::passed) {
        return std::nullopt;
    }
    return mended.text;
}

mode_t currentMode(const std::string& path, mode_t fallback) {
    // Masked to the nine permission bits, which drops setuid, setgid and sticky bits; when the
    // mode cannot be read, the fallback is used.
    return FileSystem::permissions(path).value_or(fallback) & 0777;
}

}  // namespace

CodexConfigStore::CodexConfigStore(std::shared_ptr<const WallClock> clock,
                                   std::optional<std::string> homeFolder)
    : clock_(std::move(clock)),
      homeFolder_(homeFolder ? std::move(*homeFolder) : SystemRemoteConfigEnvironment().homeDirectory()) {
    // backupStamp reads this clock on every backup, so construction refuses a null one.
    if (!clock_) {
        throw std::invalid_argument("CodexConfigStore needs a clock");
    }
}

CodexConfigStore::Place CodexConfigStore::placeOf(const std::string& path, std::string_view outsideHome,
                                                  std::string_view unresolved) const {
    // A plain path, present or not, is used as given; only links are resolved.
    if (!FileSystem::isSymbolicLink(path)) {
        return {path, FileSystem::exists(path), std::nullopt};
    }
    std::string target;
    try {
        target = FileSystem::resolvedPath(path);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory) {
            return {path, false, std::nullopt};  // a dangling link is a missing file
        }
        // Any other resolution failure reports the link as unresolved.
        return {path, false, std::string(unresolved)};
    }
    // A link to a folder, device or FIFO is refused rather than followed.
    if (!FileSystem::isRegularFile(target)) {
        return {path, false, std::string(unresolved)};
    }
    std::string home;
    try {
        // The home folder is resolved too, so a home reached through a link still matches the
        // target's resolved prefix.
        home = FileSystem::resolvedPath(homeFolder_);
    } catch (const std::system_error&) {
        // An unresolvable home cannot contain any target, so the link counts as outside it.
        return {path, false, std::string(outsideHome)};
    }
    // The trailing "/" keeps siblings out: with home /home/a, /home/a/x passes but /home/ab/x does
    // not; a home of "/" accepts every target.
    if (home != "/" && !target.starts_with(home + "/")) {
        return {path, false, std::string(outsideHome)};
    }
    // The resolved target is what gets read and written, while callers name backups after the path
    // they were given.
    return {target, true, std::nullopt};
}

ReconcileAuthResult CodexConfigStore::reconcileAuth(const std::string& apiKey,
                                                    const std::string& authPath) const {
    ReconcileAuthResult result;
    result.authPath = authPath;
    const auto fail = [&](std::string_view strategy, std::string error) {
        return failed(result, strategy, std::move(error));
    };
    const auto succeed = [&](std::string_view strategy, bool changed, std::optional<std::string> backupPath) {
        return succeeded(result, strategy, changed, std::move(backupPath));
    };

    try {
        // Surrounding whitespace and newlines are dropped, so a key made only of whitespace counts
        // as empty.
        const std::string key = Unicode::trimWhitespaceAndNewlines(apiKey);
        if (key.empty()) {
            return fail(ReconcileStrategies::emptyKeyError, std::string(kEmptyKey));
        }
        // Checked on the path as given, before placeOf looks at links.
        if (isPresentButNotFile(authPath)) {
            return fail(ReconcileStrategies::notFileError, std::string(kAuthNotFile));
        }
        const std::string text = authText(key);
        // A link problem ends the pass as a write error before anything is read or written.
        const Place place = placeOf(authPath, kAuthLinkOutsideHome, kAuthLinkUnresolved);
        if (place.error) {
            return fail(ReconcileStrategies::writeError, *place.error);
        }

        // A missing file, a dangling link included, gets the new text at 0600 with no backup,
        // since there is nothing to keep.
        if (!place.exists) {
            try {
                createParent(authPath);
                FileSystem::writeAtomically(place.path, text, kAuthMode);
            } catch (const std::exception& error) {
                return fail(ReconcileStrategies::writeError, error.what());
            }
            return succeed(ReconcileStrategies::missingWritten, true, std::nullopt);
        }

        std::string existing;
        try {
            // At most maxFileBytes are read; a larger file is left untouched and gets its own
            // message.
            existing = PythonText::readText(place.path, maxFileBytes);
        } catch (const FileSystem::FileTooLargeError&) {
            return fail(ReconcileStrategies::readError, std::string(kAuthTooLarge));
        } catch (const std::exception& error) {
            return fail(ReconcileStrategies::readError, error.what());
        }
        // With the same key nothing is written and no backup is made, so repeated runs do not pile
        // up backups.
        if (holdsExactly(existing, key)) {
            return succeed(ReconcileStrategies::sameKeyNoop, false, std::nullopt);
        }
        const std::string_view strategy = isJSON(existing) ? ReconcileStrategies::differentKeyReplaced
                                                           : ReconcileStrategies::invalidReplaced;

        // The backup holds a key too, so it is never more open than the new file.
        mode_t mode = currentMode(place.path, kAuthMode);
        // Any group or other bit resets the mode to 0600: a file at 0644 has 044 set, so both
        // backup and new file get 0600, while a file at 0400 keeps 0400.
        if ((mode & 077) != 0) {
            mode = kAuthMode;
        }
        std::string backupPath;
        try {
            // Named after the path the user knows, beside it, even when that is a link.
            backupPath = backupFile(authPath, mode);
            // The backup comes first: if it throws, the old key file is never replaced.
            FileSystem::writeAtomically(place.path, text, mode);
        } catch (const std::exception& error) {
            return fail(ReconcileStrategies::writeError, error.what());
        }
        return succeed(strategy, true, std::move(backupPath));
    } catch (const std::exception& error) {
        // Anything thrown elsewhere in the pass still ends as a write-error result instead of
        // leaving the method.
        return fail(ReconcileStrategies::writeError, error.what());
    }
}

// The result records the config and template paths even when the pass fails.
ReconcileConfigResult CodexConfigStore::reconcileConfig(
    const std::string& targetBaseURL, const std::string& configPath,
    const std::optional<std::string>& templatePath) const {
    ReconcileConfigResult result;
    result.configPath = configPath;
    result.templatePath = templatePath;
    const auto fail = [&](std::string_view strategy, std::string error) {
        return failed(result, strategy, std::move(error));
    };
    const auto succeed = [&](std::string_view strategy, bool changed, std::optional<std::string> backupPath) {
        return succeeded(result, strategy, changed, std::move(backupPath));
    };
    // Filled once placeOf has run; replaceWith reads it, so replaceWith is only called after that
    // point.
    Place place;
    // Backs the file up with its own mode, beside the path given, then replaces it (through a link, its
    // target).
    const auto replaceWith = [&](const std::string& text, std::string_view strategy) {
        std::string backupPath;
        try {
            // The file's current mode is kept for both the backup and the new text, or 0644 when
            // it cannot be read.
            const mode_t mode = currentMode(place.path, kConfigMode);
            backupPath = backupFile(configPath, mode);
            FileSystem::writeAtomically(place.path, text, mode);
        } catch (const std::exception& error) {
            return fail(ReconcileStrategies::writeError, error.what());
        }
        return succeed(strategy, true, std::move(backupPath));
    };

    try {
        // Compared without surrounding whitespace or trailing slashes, so a target given with a
        // trailing "/" matches a provider stored without one.
        const std::string target =
            ConfigTomlInspector::rstripSlashes(Unicode::trimWhitespaceAndNewlines(targetBaseURL));
        if (isPresentButNotFile(configPath)) {
            return fail(ReconcileStrategies::notFileError, std::string(kConfigNotFile));
        }
        // The template is required before the config is examined, so even a config already at the
        // target fails when the template is absent.
        if (!templatePath || !FileSystem::isRegularFile(*templatePath)) {
            return fail(ReconcileStrategies::templateMissing, std::string(kTemplateMissing));
        }
        std::string templateText;
        try {
            templateText = PythonText::readText(*templatePath);
        } catch (const std::exception& error) {
            return fail(ReconcileStrategies::writeError, error.what());
        }
        place = placeOf(configPath, kConfigLinkOutsideHome, kConfigLinkUnresolved);
        if (place.error) {
            return fail(ReconcileStrategies::writeError, *place.error);
        }

        if (!place.exists) {
            try {
                createParent(configPath);
                // A missing config gets the template exactly as it is, at 0644, with no edit
                // toward `target`.
                FileSystem::writeAtomically(place.path, templateText, kConfigMode);
            } catch (const std::exception& error) {
                return fail(ReconcileStrategies::writeError, error.what());
            }
            return succeed(ReconcileStrategies::missingTemplateWritten, true, std::nullopt);
        }

        std::string text;
        try {
            text = PythonText::readText(place.path, maxFileBytes);
        } catch (const FileSystem::FileTooLargeError&) {
            return fail(ReconcileStrategies::readError, std::string(kConfigTooLarge));
        } catch (const std::exception& error) {
            return fail(ReconcileStrategies::readError, error.what());
        }
        // Both the inspection and the provider selection are needed: unparsable TOML or no
        // selectable provider sends the whole file back to the template.
        const ConfigState state = ConfigTomlInspector::inspectConfigText(text);
        const auto selection = ConfigTomlInspector::selectProvider(text);
        if (state.codes.front() == ConfigStateCodes::tomlInvalid || !selection) {
            return replaceWith(templateText, ReconcileStrategies::templateReplacedInvalid);
        }
        // A table the user must rename stops everything; any other edit would still leave Codex refusing.
        if (selection->reservedProviderId) {
            return fail(ReconcileStrategies::writeError,
                        reservedProviderMessage(*selection->reservedProviderId));
        }
        // A config that is already usable and aimed at the target is left as it is: nothing is
        // written and no backup is made.
        if (state.ok() && selection->isAt(target)) {
            return succeed(ReconcileStrategies::alreadyTarget, false, std::nullopt);
        }
        // Every later edit starts from the text with its root profile retired; a failure here
        // stops the pass without touching the file.
        const BaseURLRewrite retired = ConfigTomlInspector::retireRootProfileText(text);
        if (retired.error) {
            return fail(ReconcileStrategies::writeError, *retired.error);
        }

        if (!state.ok()) {
            // The root names no usable provider: the site's takes its place, and every other setting stays.
            // Replacing the whole file would drop them; only a merge that fails its check falls back to that.
            std::string edited = retired.text;
            const auto site = ConfigTomlInspector::selectProvider(templateText);
            // The root's model_provider is switched only when the template names a provider;
            // otherwise the merge works on the retired text unchanged.
            if (site && site->providerId) {
                const BaseURLRewrite switched =
                    ConfigTomlInspector::switchRootModelProviderText(edited, *site->providerId);
                if (switched.error) {
                    return fail(ReconcileStrategies::writeError, *switched.error);
                }
                edited = switched.text;
            }
            // The file as read, `text`, is the reference the merged result is checked against.
            if (const auto merged = mergedWithTemplate(text, edited, templateText, target)) {
                return replaceWith(*merged, ReconcileStrategies::templateMerged);
            }
            // Only when the merge or its check fails does the template replace the whole file,
            // other settings included.
            return replaceWith(templateText, ReconcileStrategies::templateReplacedInvalid);
        }

        // A usable root that yields no provider id cannot be mended in place, so the pass stops
        // without writing.
        if (!selection->providerId) {
            return fail(ReconcileStrategies::writeError, std::string(kRewriteNotVerified));
        }
        const std::string& providerId = *selection->providerId;
        // The mend starts from the retired text, so the profile retirement and the provider edit
        // land in one write.
        const BaseURLRewrite mended = ConfigTomlInspector::mendProviderText(retired.text, providerId, target);
        if (mended.error) {
            return fail(ReconcileStrategies::writeError, *mended.error);
        }
        // The edit only sees lines: a key in a multi-line string or a header inside a string can fool it.
        // Only a text that Codex would read as intended may replace the file.
        const auto check = ConfigTomlInspector::checkProviderEdit(text, mended.text, providerId, target);
        if (check != ProviderEditCheck::passed) {
            return fail(ReconcileStrategies::writeError, checkFailureText(check));
        }
        // When the base URL already matches the target, only the key sending was mended; otherwise
        // the URL itself changed.
        return replaceWith(mended.text, selection->baseUrl == target ? ReconcileStrategies::providerAuthMended
                                                                     : ReconcileStrategies::baseUrlReplaced);
    } catch (const std::exception& error) {
        return fail(ReconcileStrategies::writeError, error.what());
    }
}

std::string CodexConfigStore::backupFile(const std::string& path) const {
    // The one-argument form keeps the file's own mode, or 0644 when the mode cannot be read.
    return backupFile(path, currentMode(path, kConfigMode));
}

std::string CodexConfigStore::backupFile(const std::string& path, mode_t mode) const {
    // The whole content is copied into a new file, so the original stays in place until the caller
    // replaces it.
    const std::string contents = FileSystem::readFile(path);
    const std::string stem = path + "." + backupStamp();
    std::string backupPath = stem + std::string(ConfigurationConstants::backupSuffix);
    // createExclusively never overwrites, so names are tried in order: first the plain stamped
    // name, then ".1" up to ".1000". When the ".1000" name is also taken, number reaches 1001 and
    // the method throws EEXIST.
    for (int number = 1; !FileSystem::createExclusively(backupPath, contents, mode); ++number) {
        if (number > kMaxBackupNumber) {
            throw std::system_error(EEXIST, std::generic_category(), "no free backup name beside " + path);
        }
        backupPath = stem + "." + zeroPadded(number, 1) + std::string(ConfigurationConstants::backupSuffix);
    }
    return backupPath;
}

std::string CodexConfigStore::backupStamp() const {
    // Only whole seconds count: all backups made within one second share a stem, and the numbering
    // above tells them apart.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock_->now());
    const std::time_t time = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm local{};
    // A null from localtime_r means failure; errno is reported when set, and EOVERFLOW when it is
    // zero.
    if (localtime_r(&time, &local) == nullptr) {
        throw std::system_error(errno == 0 ? EOVERFLOW : errno, std::generic_category(), "localtime_r");
    }
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The result has the form
    // yyyymmdd-hhmmss with every field zero-padded, so tm_mon 2 and tm_mday 5 give "0305".
    return zeroPadded(local.tm_year + 1900, 4) + zeroPadded(local.tm_mon + 1, 2) +
           zeroPadded(local.tm_mday, 2) + "-" + zeroPadded(local.tm_hour, 2) + zeroPadded(local.tm_min, 2) +
           zeroPadded(local.tm_sec, 2);
}

}  // namespace kestrune
