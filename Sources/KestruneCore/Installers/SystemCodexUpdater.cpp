/*
 * Checks the npm registry for the newest Codex CLI and installs it only when it is newer than the
 * installed one. updateCodexIfNeeded parses the installed version, resolves the npm destination,
 * prepares the cache and runs a shell script that asks the registry through markers, turning every
 * failure into a skipped check. decideAndUpdate then re-reads the installed version through the
 * caller's recheck, compares, installs the exact latest version into the destination prefix and
 * rechecks to verify. Each progress line is followed by a cancellation check, so a cancellation
 * between steps stops the run before the next one.
 */
#include "Installers/SystemCodexUpdater.h"

#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "Installers/SystemCodexInstaller.h"
#include "Support/Base64.h"
#include "Support/Cancellation.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

constexpr std::string_view kStatusSkipped = "Codex CLI 版本检查已跳过";
constexpr std::string_view kStatusCurrent = "Codex CLI 已是最新版本";
constexpr std::string_view kStatusNoUpdateNeeded = "Codex CLI 无需更新";
constexpr std::string_view kStatusFailed = "Codex CLI 更新失败";
constexpr std::string_view kStatusUpdated = "Codex CLI 更新完成";

constexpr std::string_view kChecking = "正在检查 Codex CLI 最新版本...";
constexpr std::string_view kInstalledUnparsable = "⚠ 无法解析当前 Codex CLI 版本，已跳过自动更新。";
constexpr std::string_view kNoDestination = "Node.js 或 npm 路径无效，无法确定安全的 npm 全局目录。";
constexpr std::string_view kPrefixNotWritable = "当前用户无法写入 npm 全局目录 ";
constexpr std::string_view kPrefixNotWritableEnd = "，已跳过自动更新。";
constexpr std::string_view kCacheNotReady = "无法准备隔离的 npm 缓存目录 ";
constexpr std::string_view kFullWidthColon = "：";
constexpr std::string_view kQueryTimedOutBefore = "npm 官方 registry 查询超时（";
constexpr std::string_view kSecondsAfter = " 秒）";
constexpr std::string_view kQueryNotStarted = "无法启动 npm 版本查询：";
constexpr std::string_view kRegistryPrefix = "npm 官方 registry: ";
constexpr std::string_view kQueryExitStatus = "npm 版本查询退出码 ";
constexpr std::string_view kNoRegistry = "未配置 npm 官方 registry，无法查询最新版本。";
constexpr std::string_view kMarkerMissing = "npm 版本查询输出中缺少有效的结果标记。";
constexpr std::string_view kNotJSONSemVer = "npm 版本查询结果不是有效的 JSON SemVer 字符串。";
constexpr std::string_view kLookupSkippedBefore = "⚠ 无法检查 Codex CLI 最新版本，继续使用当前版本 ";
constexpr std::string_view kSentenceEnd = "。";
constexpr std::string_view kLookupDetail = "Codex CLI 版本查询详情：";
constexpr std::string_view kRecheckFailed = "⚠ 无法重新确认当前 Codex CLI 版本，已跳过自动更新。";
constexpr std::string_view kUpToDateBefore = "Codex CLI 已是最新版本（";
constexpr std::string_view kUpToDateAfter = "）。";
constexpr std::string_view kNewerBefore = "当前 Codex CLI 版本 ";
constexpr std::string_view kNewerMiddle = " 高于 registry 最新版本 ";
constexpr std::string_view kNewerAfter = "，不会降级。";
constexpr std::string_view kFoundBefore = "发现 Codex CLI ";
constexpr std::string_view kFoundMiddle = "，正在更新到 ";
constexpr std::string_view kFoundAfter = "...";
constexpr std::string_view kUpdatingFromRegistry = "正在从 npm 官方 registry 更新 Codex CLI...";
constexpr std::string_view kUpdateTimedOutBefore = "npm 官方 registry: 更新超时（";
constexpr std::string_view kInstallExitStatus = "npm 返回退出码 ";
constexpr std::string_view kSeveralInstallations =
    "系统中可能存在多个 Codex/npm 安装，请检查 PATH 与 npm 全局目录。";
constexpr std::string_view kUnconfirmed = "npm 更新命令已完成，但无法确认更新后的 Codex CLI 版本。";
constexpr std::string_view kStillOldBefore = "npm 更新命令已完成，但当前 Codex CLI 仍为 ";
constexpr std::string_view kStillOldMiddle = "，目标版本为 ";
constexpr std::string_view kUpdatedBefore = "Codex CLI 已更新到 ";

// Both markers must match the words printed by latestVersionQueryScript, which spells them out
// inside its shell text.
constexpr std::string_view kLatestMarker = "KESTRUNE_CODEX_LATEST";
constexpr std::string_view kLatestErrorMarker = "KESTRUNE_CODEX_LATEST_ERROR";
constexpr std::string_view kLatestSpec = "@openai/codex@latest";
constexpr std::string_view kDefaultCacheFolder = ".kestrune/npm-global/.update-cache";
// Seconds allowed for the registry query; the install below gets 600 seconds.
constexpr double kQueryTimeout = 10;
constexpr double kInstallTimeout = 600;
// Passed as the cut to sanitizedNpmDiagnostic for every npm text that reaches an outcome.
constexpr std::size_t kDiagnosticLimit = 4096;

// Appends every part in order, so each part must be something std::string::append takes, such as a
// string or string_view.
template <class... Parts>
std::string concat(const Parts&... parts) {
    std::string text;
    (text.append(parts), ...);
    return text;
}

std::string sanitized(std::string_view text) {
    return sanitizedNpmDiagnostic(text, kDiagnosticLimit);
}

// An empty progress callback is allowed and turns reporting into a no-op.
void report(const CodexProgress& progress, const std::string& line) {
    if (progress) {
        progress(line);
    }
}

// Sixteen chars hold any 32-bit value, whose longest form is eleven chars, so the result of
// to_chars is not checked; for example -1 gives "-1".
std::string decimal(std::int32_t value) {
    std::array<char, 16> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// Whole numbers without a fraction; anything else in the shortest form that reads back the same.
std::string formatSeconds(double seconds) {
    std::array<char, 64> buffer{};
    // Fixed notation with no precision gives the shortest digits that read back the same, so 10
    // becomes "10" and 2.5 becomes "2.5".
    const auto converted =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
    // Fixed notation fails only when the buffer is too short, as for 1e100, which needs 101
    // digits; the general form then gives "1e+100".
    if (converted.ec != std::errc()) {
        const auto general = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds);
        return std::string(buffer.data(), general.ptr);
    }
    return std::string(buffer.data(), converted.ptr);
}

std::string normalizedLineEnds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a newline is dropped, so "a\r\nb\r" becomes
        // "a\nb\r".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result += text[i];
    }
    return result;
}

std::optional<std::string> markedErrorOutput(std::string_view output) {
    const auto fields = NodeShell::markedFields(output, kLatestErrorMarker);
    // Anything but exactly one field under the error marker counts as no error text.
    if (!fields || fields->size() != 1) {
        return std::nullopt;
    }
    const auto bytes = Base64::decode(fields->front());
    if (!bytes) {
        return std::nullopt;
    }
    // The Base64 bytes are npm's own output and may not be valid UTF-8, so they are decoded
    // lossily.
    return Unicode::decodeLossy(*bytes);
}

std::optional<CodexSemanticVersion> latestFromMarker(std::string_view field) {
    try {
        // The field is npm's --json output, so a version arrives as a JSON string such as
        // "\"0.5.0\"", whose text then has to parse exactly; a number, a list or malformed JSON
        // gives no version.
        const JSONValue value = PythonJSON::parse(field);
        if (const std::string* text = value.stringValue()) {
            return CodexSemanticVersion::parseExact(*text);
        }
    } catch (const PythonJSONError&) {
    }
    return std::nullopt;
}

// Captures npm's answer so that only a single-line answer reaches the result marker; anything else travels
// Base64-encoded on the error marker, where no line of it can pose as a marker.
std::string latestVersionQueryScript(const std::string& command) {
    // $(...) strips trailing newlines, so npm's usual one-line answer ends as a single line; any
    // newline still inside it sends the text to the error marker with exit status 1. Each printf
    // starts with a newline, so a marker begins its own line even after output that lacks a final
    // newline. On failure npm's exit status is kept and returned. Only standard output is captured
    // into the variable, so npm's standard error is not part of the encoded text.
    return concat(
        std::string_view("if codex_latest_json=$("), command,
        std::string_view("); then\n"
                         "  case \"$codex_latest_json\" in\n"
                         "    *'\n"
                         "'*)\n"
                         "      codex_latest_error_b64=$(printf '%s' \"$codex_latest_json\" | "
                         "/usr/bin/base64 | /usr/bin/tr -d '\\n')\n"
                         "      printf '\\nKESTRUNE_CODEX_LATEST_ERROR\\t%s\\n' \"$codex_latest_error_b64\"\n"
                         "      exit 1\n"
                         "      ;;\n"
                         "  esac\n"
                         "  printf '\\nKESTRUNE_CODEX_LATEST\\t%s\\n' \"$codex_latest_json\"\n"
                         "else\n"
                         "  codex_latest_status=$?\n"
                         "  codex_latest_error_b64=$(printf '%s' \"$codex_latest_json\" | /usr/bin/base64 | "
                         "/usr/bin/tr -d '\\n')\n"
                         "  printf '\\nKESTRUNE_CODEX_LATEST_ERROR\\t%s\\n' \"$codex_latest_error_b64\"\n"
                         "  exit \"$codex_latest_status\"\n"
                         "fi"));
}

std::optional<CodexSemanticVersion> usableVersion(const std::optional<CodexProbe>& answer) {
    // A probe with a blank path counts as no installation, even if it carries a version.
    if (!answer || Unicode::trimWhitespaceAndNewlines(answer->path).empty()) {
        return std::nullopt;
    }
    return CodexSemanticVersion::parseInstalled(answer->version);
}

SystemCodexUpdateOutcome outcome(bool ok, std::string_view status, std::string detail, bool updated,
                                 bool checkSkipped, std::optional<std::string> installed,
                                 std::optional<std::string> latest, std::optional<std::string> verified) {
    // The values go into SystemCodexUpdateOutcome by position, so the parameters must stay in the
    // order of its members.
    return SystemCodexUpdateOutcome{
        ok,           std::string(status),  std::move(detail), updated,
        checkSkipped, std::move(installed), std::move(latest), std::move(verified)};
}

// A skipped check is still ok: it keeps the installed version, marks the check as skipped and
// leaves the latest and verified versions empty.
SystemCodexUpdateOutcome lookupSkipped(const std::string& installedVersion, const std::string& detail,
                                       const CodexProgress& progress) {
    report(progress, concat(kLookupSkippedBefore, installedVersion, kSentenceEnd));
    checkCancellation();
    report(progress, concat(kLookupDetail, detail));
    checkCancellation();
    return outcome(true, kStatusSkipped, detail, false, true, installedVersion, std::nullopt, std::nullopt);
}

}  // namespace

// npmPolicy_ is declared before cacheDirectory_, so it is already built when the default cache
// path reads its home directory.
SystemCodexUpdater::SystemCodexUpdater(NodeShell shell, const Environment& environment,
                                       std::optional<std::string> cacheDirectory, std::string registry,
                                       NpmDestinationCheck destinationIsWritable)
    : shell_(std::move(shell)),
      npmPolicy_(environment),
      cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory)
                                     : FileSystem::join(npmPolicy_.homeDirectory, kDefaultCacheFolder)),
      mutationGate_(CodexMutationGate::shared()),
      registry_(std::move(registry)),
      destinationIsWritable_(std::move(destinationIsWritable)) {}

std::string SystemCodexUpdater::defaultRegistry() {
    // at(1) picks the second row of the build's defaults and throws std::out_of_range when there
    // are fewer than two.
    return InstallerConstants::defaultNpmRegistries().at(1).url;
}

std::vector<std::string> SystemCodexUpdater::npmWords(const AutomaticNpmDestination& destination,
                                                      std::vector<std::string> subcommand) const {
    // The npm path comes first and the subcommand next; the policy's pinned arguments for
    // registry_ and cacheDirectory_ come last, after the subcommand's own words.
    std::vector<std::string> words = {destination.npmPath};
    for (auto& word : subcommand) {
        words.push_back(std::move(word));
    }
    for (auto& argument : npmPolicy_.pinnedArguments(registry_, cacheDirectory_)) {
        words.push_back(std::move(argument));
    }
    return words;
}

SystemCodexUpdateOutcome SystemCodexUpdater::updateCodexIfNeeded(const SystemNodeRuntime& runtime,
                                                                 const std::string& installedVersionOutput,
                                                                 const CodexRecheck& recheck,
                                                                 const CodexProgress& progress) const {
    checkCancellation();
    report(progress, std::string(kChecking));
    checkCancellation();

    // Without a parseable installed version there is nothing to compare, so the check is skipped
    // before any destination or cache work and no installed version is reported.
    const auto installed = CodexSemanticVersion::parseInstalled(installedVersionOutput);
    if (!installed) {
        report(progress, std::string(kInstalledUnparsable));
        checkCancellation();
        return outcome(true, kStatusSkipped, std::string(kInstalledUnparsable), false, true, std::nullopt,
                       std::nullopt, std::nullopt);
    }

    const auto destination = automaticNpmDestination(runtime);
    if (!destination) {
        return lookupSkipped(installed->text, std::string(kNoDestination), progress);
    }
    if (!destinationIsWritable_(*destination)) {
        return lookupSkipped(installed->text,
                             concat(kPrefixNotWritable, destination->prefix, kPrefixNotWritableEnd),
                             progress);
    }
    try {
        npmPolicy_.prepareCacheDirectory(cacheDirectory_);
    } catch (const std::exception& error) {
        return lookupSkipped(
            installed->text,
            concat(kCacheNotReady, cacheDirectory_, kFullWidthColon, std::string_view(error.what())),
            progress);
    }

    // The registry is checked only after the cache is prepared, so a missing registry still leaves
    // the cache directory in place.
    if (registry_.empty()) {
        // npm would take an empty --registry as unset and fall back to whatever it was built with.
        return lookupSkipped(installed->text, std::string(kNoRegistry), progress);
    }
    const std::string script = latestVersionQueryScript(detail::quotedCommandLine(
        npmWords(*destination, {"view", std::string(kLatestSpec), "version", "--json"})));
    CommandResult result;
    // CancellationError is caught first and rethrown, so a cancellation is never turned into a
    // skipped check. A timeout gets its own message; every other failure is reported through the
    // sanitizer.
    try {
        result =
            shell_.runIsolated(script, npmPolicy_.subprocessEnvironment(destination->npmPath), kQueryTimeout);
    } catch (const CancellationError&) {
        throw;
    } catch (const CommandTimeoutError& error) {
        // A cancellation that arrives while the query fails takes priority over the failure text.
        checkCancellation();
        return lookupSkipped(installed->text,
                             concat(kQueryTimedOutBefore, formatSeconds(error.timeout), kSecondsAfter),
                             progress);
    } catch (const std::exception& error) {
        checkCancellation();
        return lookupSkipped(installed->text, concat(kQueryNotStarted, sanitized(error.what())), progress);
    }
    checkCancellation();

    const std::string output = normalizedLineEnds(Unicode::decodeLossy(result.stdout));
    // Standard error is used first. If it is empty, the text decoded from the error marker is
    // used, and if that is empty too, the exit status: exit 1 with empty stderr and a two-line npm
    // answer reports the decoded answer.
    if (result.exitCode != 0) {
        std::string text = Unicode::trimWhitespaceAndNewlines(Unicode::decodeLossy(result.stderr));
        if (text.empty()) {
            if (const auto decoded = markedErrorOutput(output)) {
                text = Unicode::trimWhitespaceAndNewlines(*decoded);
            }
        }
        if (text.empty()) {
            text = concat(kQueryExitStatus, decimal(result.exitCode));
        }
        return lookupSkipped(installed->text, concat(kRegistryPrefix, sanitized(text)), progress);
    }
    const auto fields = NodeShell::markedFields(output, kLatestMarker);
    // Exit status 0 with no result marker, or with more than one, leaves nothing to trust.
    if (!fields || fields->size() != 1) {
        return lookupSkipped(installed->text, std::string(kMarkerMissing), progress);
    }
    const auto latest = latestFromMarker(fields->front());
    if (!latest) {
        return lookupSkipped(installed->text, std::string(kNotJSONSemVer), progress);
    }

    // The gate is taken only once the latest version is known, so a slow registry never holds it;
    // the lease lives until decideAndUpdate returns.
    const CodexMutationGateLease lease(mutationGate_, mutationGate_->acquire());
    checkCancellation();
    return decideAndUpdate(*destination, *installed, *latest, recheck, progress);
}

SystemCodexUpdateOutcome SystemCodexUpdater::decideAndUpdate(const AutomaticNpmDestination& destination,
                                                             const CodexSemanticVersion& installed,
                                                             const CodexSemanticVersion& latest,
                                                             const CodexRecheck& recheck,
                                                             const CodexProgress& progress) const {
    // A missing recheck callback behaves like a recheck that finds no Codex.
    const auto recheckNow = [&]() -> std::optional<CodexProbe> { return recheck ? recheck() : std::nullopt; };

    checkCancellation();
    // The version is read again under the gate, because another holder may have changed the
    // installation since installedVersionOutput was captured.
    const auto current = usableVersion(recheckNow());
    checkCancellation();
    if (!current) {
        report(progress, std::string(kRecheckFailed));
        checkCancellation();
        return outcome(true, kStatusSkipped, std::string(kRecheckFailed), false, true, installed.text,
                       latest.text, std::nullopt);
    }
    // Neither version is smaller, so the versions are equal; an equal version and a newer
    // installed version both end as ok without installing.
    if (!(*current < latest) && !(latest < *current)) {
        std::string line = concat(kUpToDateBefore, current->text, kUpToDateAfter);
        report(progress, line);
        checkCancellation();
        return outcome(true, kStatusCurrent, std::move(line), false, false, current->text, latest.text,
                       current->text);
    }
    // A registry version older than the installed one is never installed, which keeps this path
    // from downgrading.
    if (latest < *current) {
        std::string line = concat(kNewerBefore, current->text, kNewerMiddle, latest.text, kNewerAfter);
        report(progress, line);
        checkCancellation();
        return outcome(true, kStatusNoUpdateNeeded, std::move(line), false, false, current->text, latest.text,
                       current->text);
    }

    report(progress, concat(kFoundBefore, current->text, kFoundMiddle, latest.text, kFoundAfter));
    checkCancellation();
    report(progress, std::string(kUpdatingFromRegistry));
    checkCancellation();

    // Every failure keeps the rechecked version as installed and the latest as target; verified is
    // filled only when a version was read after installing.
    const auto failed = [&](std::string detail, std::optional<std::string> verified = std::nullopt) {
        return outcome(false, kStatusFailed, std::move(detail), false, false, current->text, latest.text,
                       std::move(verified));
    };
    // The exact latest version is pinned instead of a tag, so the install matches the version that
    // was compared.
    std::vector<std::string> words = npmWords(
        destination,
        {"install", "-g", concat(InstallerConstants::codexNpmPackage, std::string_view("@"), latest.text)});
    // The prefix is added after the pinned arguments, so npm writes into the destination that
    // destinationIsWritable_ accepted.
    words.push_back("--prefix=" + destination.prefix);
    CommandResult result;
    try {
        result = shell_.runIsolated(detail::quotedCommandLine(words),
                                    npmPolicy_.subprocessEnvironment(destination.npmPath), kInstallTimeout,
                                    CommandRunner::npmGlobalChangeKillGrace);
    } catch (const CancellationError&) {
        throw;
    } catch (const CommandTimeoutError& error) {
        checkCancellation();
        return failed(concat(kUpdateTimedOutBefore, formatSeconds(error.timeout), kSecondsAfter));
    } catch (const std::exception& error) {
        checkCancellation();
        return failed(concat(kRegistryPrefix, sanitized(error.what())));
    }
    checkCancellation();

    // Standard error is used first, then standard output, then the exit status, so a failure
    // always carries some text.
    if (result.exitCode != 0) {
        std::string text = Unicode::trimWhitespaceAndNewlines(Unicode::decodeLossy(result.stderr));
        if (text.empty()) {
            text = Unicode::trimWhitespaceAndNewlines(Unicode::decodeLossy(result.stdout));
        }
        if (text.empty()) {
            text = concat(kInstallExitStatus, decimal(result.exitCode));
        }
        return failed(concat(kRegistryPrefix, sanitized(text)));
    }

    // Success is judged by what the recheck reports after npm exits, not by npm's exit status
    // alone.
    const auto verified = usableVersion(recheckNow());
    checkCancellation();
    if (!verified) {
        return failed(concat(kUnconfirmed, kSeveralInstallations));
    }
    // Only a version still below the target fails, and it keeps the version that was seen; a
    // version at or above the target counts as updated.
    if (*verified < latest) {
        return failed(concat(kStillOldBefore, verified->text, kStillOldMiddle, latest.text, kSentenceEnd,
                             kSeveralInstallations),
                      verified->text);
    }
    std::string line = concat(kUpdatedBefore, verified->text, kSentenceEnd);
    report(progress, line);
    checkCancellation();
    return outcome(true, kStatusUpdated, std::move(line), true, false, current->text, latest.text,
                   verified->text);
}

}  // namespace kestrune
