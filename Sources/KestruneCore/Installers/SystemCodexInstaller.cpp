/*
 * Installs the npm package named by InstallerConstants::codexNpmPackage into the Node.js runtime's
 * own prefix, then checks that the installed command runs. installCodex checks the destination and
 * the isolated cache and takes the shared mutation gate. installCodexLocked then builds one
 * command that tries each registry in turn, runs it in /bin/sh with the policy's minimal
 * environment, and probes the login shell for the result. Failures come back as the outcome's
 * error, and npm and configuration output is masked by the redaction rules before it is shown.
 */
#include "Installers/SystemCodexInstaller.h"

#include <array>
#include <charconv>
#include <exception>
#include <utility>

#include "Support/Cancellation.h"
#include "Support/FileSystem.h"
#include "Support/Regex.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune {
namespace {

constexpr std::string_view kInstallFailed = "安装 @openai/codex 失败：";
constexpr std::string_view kNoDestination = "Node.js 或 npm 路径无效，无法确定安全的 npm 全局目录。";
constexpr std::string_view kPrefixNotWritable = "当前用户无法写入 npm 全局目录 ";
constexpr std::string_view kPrefixNotWritableEnd = "。";
constexpr std::string_view kCacheNotReady = "无法准备隔离的 npm 缓存目录 ";
constexpr std::string_view kFullWidthColon = "：";
constexpr std::string_view kInstallCancelled = "安装已取消。";
constexpr std::string_view kCannotRunNpm = "无法执行 npm";
constexpr std::string_view kNpmExitStatus = "npm 退出码 ";
constexpr std::string_view kInstalledButNotRunnable =
    "安装 @openai/codex 成功，但安装后无法运行 codex（codex --version 失败），请打开新的终端窗口后重试。";
constexpr std::string_view kInstallProgress = "正在通过 npm 安装 Codex CLI（无需管理员权限）...";
constexpr std::string_view kCustomRegistryName = "自定义 npm registry";
constexpr std::string_view kTruncationMarker = "\n...[npm output truncated]";
constexpr std::string_view kWithheld = "[npm output withheld]";

// Must match the text the probe script prints before its first tab, or markedFields finds nothing.
constexpr std::string_view kCodexMarker = "KESTRUNE_CODEX";
// If either command is missing or fails, the script exits 1 and probeCodex reports nothing.
// Otherwise it prints one line: the marker, a tab, the path, a tab, the version.
constexpr std::string_view kProbeScript =
    "codex_path=$(command -v codex 2>/dev/null) || exit 1\n"
    "codex_ver=$(codex --version 2>/dev/null) || exit 1\n"
    "printf 'KESTRUNE_CODEX\\t%s\\t%s\\n' \"$codex_path\" \"$codex_ver\"";

constexpr std::string_view kLoginStatusScript = "codex login status";
constexpr std::string_view kConfigurationRefusal = "Error loading configuration";
// Codex quotes the offending value from config.toml, and that value may be one of the user's secrets. After
// "string" it is Rust-Debug escaped, so it ends at the first unescaped quote, or with its line when that
// quote is missing. After "unknown variant" it is printed raw and may hold backticks and newlines, so only
// the last "`, expected " can be its end (a later error's, should Codex ever print two: more is masked, never
// less); without one, everything after it goes. The escaped form is unrolled so that ICU keeps no
// backtracking state per character of a long value.
constexpr std::string_view kQuotedConfigValuePattern =
    R"((invalid (?:type|value): string ")[^"\\\n]*+(?:\\.?[^"\\\n]*+)*+|(unknown variant `)(?s:.*(?=`, expected )|.*))";
// Only one of the two groups takes part in a match. So "unknown variant `foo`, expected ..."
// becomes "unknown variant `***`, expected ...", because the lookahead stops before its end.
constexpr std::string_view kQuotedConfigValueMark = "$1$2***";
constexpr std::string_view kRefusalWithheld = "Error loading configuration: [codex output withheld]";

constexpr double kProbeTimeout = 30;
constexpr double kInstallTimeout = 600;
// Counted in graphemes, not bytes.
constexpr std::size_t kDiagnosticLimit = 4096;
// Relative to the policy's homeDirectory.
constexpr std::string_view kDefaultCacheFolder = ".kestrune/npm-global/.install-cache";

SystemCodexInstallOutcome failure(std::string_view detail) {
    SystemCodexInstallOutcome outcome;
    outcome.error = std::string(kInstallFailed) + std::string(detail);
    return outcome;
}

// 16 characters hold any 32-bit value with its sign (at most 11), so to_chars cannot run out of
// room.
std::string decimal(std::int32_t value) {
    std::array<char, 16> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return std::string(buffer.data(), end);
}

// A single one of these characters rejects the whole registry value in validatedCustomRegistry.
bool isRefusedRegistryCharacter(char32_t c) {
    constexpr std::u32string_view refused = U"\"'`&|<>^%!()";
    return Unicode::isWhitespaceOrNewline(c) || Unicode::isControlOrFormat(c) ||
           refused.find(c) != std::u32string_view::npos;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringASCIICase(std::string_view lhs, std::string_view rhs) {
    if (lhs.size() != rhs.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lhs.size(); ++i) {
        if (asciiLower(lhs[i]) != asciiLower(rhs[i])) {
            return false;
        }
    }
    return true;
}

// A plain https registry origin or path; the value is pasted into a shell command (quoted) and into npm's
// flags, so anything that could be read as more than an address is refused rather than repaired.
std::optional<std::string> validatedCustomRegistry(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(*value);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // The scan runs over code points, so control or format characters outside ASCII are caught
    // too.
    for (const char32_t c : Unicode::toCodePoints(trimmed)) {
        if (isRefusedRegistryCharacter(c)) {
            return std::nullopt;
        }
    }
    const auto url = UrlComponents::parse(trimmed);
    // Also refuses any scheme but https, in either case, and values with credentials, a query or a
    // fragment. A value with user:password before the host, or one ending in "?a=b", gives
    // std::nullopt.
    if (!url || !url->scheme || !equalsIgnoringASCIICase(*url->scheme, "https") || !url->host ||
        url->host->empty() || url->user || url->password || url->query || url->fragment) {
        return std::nullopt;
    }
    // Trailing slashes are dropped: a value ending in "/npm//" comes back ending in "/npm".
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    return trimmed;
}

struct RedactionRule {
    std::string_view pattern;
    std::string_view replacement;
};

// Each rule keeps its first group and masks what follows. For example, "Authorization: Bearer xyz"
// becomes "Authorization: Bearer ***", and npm_ followed by at least eight token characters
// becomes "npm_***".
constexpr std::array<RedactionRule, 4> kRedactionRules = {{
    {R"((?i)\b((?:https?|socks(?:5h?)?)://)[^/\s@]+@)", "$1***:***@"},
    {R"((?i)((?:_authToken|npm_config_[^\s=]*authToken)\s*[=:]\s*)[^\s]+)", "$1***"},
    {R"((?i)(Authorization\s*:\s*(?:Bearer|Basic)\s+)[^\s]+)", "$1***"},
    {R"(\b(npm_)[A-Za-z0-9_-]{8,}\b)", "$1***"},
}};

struct CompiledRule {
    Regex regex;
    std::string_view replacement;
};

// Compiled once on first use. C++ runs a function-local static's initialiser only once, even when
// calls race.
const std::vector<CompiledRule>& compiledRedactionRules() {
    static const std::vector<CompiledRule> rules = [] {
        std::vector<CompiledRule> compiled;
        for (const auto& rule : kRedactionRules) {
            try {
                compiled.push_back({Regex(rule.pattern), rule.replacement});
            } catch (const std::exception&) {
                // A rule the engine refuses is left out; the others still apply.
            }
        }
        return compiled;
    }();
    return rules;
}

// Throws RegexLimitError.
std::string maskedQuotedConfigValues(std::string_view refusal) {
    // The caller catches any exception from this call and withholds the whole refusal.
    static const Regex pattern(kQuotedConfigValuePattern);
    return pattern.replaceAll(refusal, kQuotedConfigValueMark);
}

}  // namespace

// Joins the single-quoted words with spaces, so {"npm", "a b"} becomes 'npm' 'a b' and /bin/sh
// splits no word.
std::string detail::quotedCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        if (!line.empty()) {
            line += ' ';
        }
        line += shellSingleQuote(word);
    }
    return line;
}

std::string sanitizedNpmDiagnostic(std::string_view text, std::size_t limit) {
    std::string result(text);
    for (const auto& rule : compiledRedactionRules()) {
        try {
            result = rule.regex.replaceAll(result, rule.replacement);
        } catch (const RegexLimitError&) {
            // A text the rules could not finish with may still hold a secret: none of it is shown.
            return std::string(kWithheld);
        }
    }
    // The cut is made on grapheme boundaries. With kDiagnosticLimit, a text of 5000 graphemes
    // keeps 4096 and then the marker.
    if (Unicode::graphemeCount(result) > limit) {
        result = Unicode::graphemePrefix(result, limit);
        result += kTruncationMarker;
    }
    return result;
}

// npmPolicy_ reads environment_ after the move, and cacheDirectory_ reads
// npmPolicy_.homeDirectory. Members initialise in declaration order, so those members must be
// declared in this order.
SystemCodexInstaller::SystemCodexInstaller(NodeShell shell, Environment environment,
                                           std::optional<std::string> cacheDirectory,
                                           std::vector<NpmRegistry> defaultRegistries,
                                           NpmDestinationCheck destinationIsWritable)
    : shell_(std::move(shell)),
      environment_(std::move(environment)),
      npmPolicy_(environment_),
      cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory)
                                     : FileSystem::join(npmPolicy_.homeDirectory, kDefaultCacheFolder)),
      mutationGate_(CodexMutationGate::shared()),
      defaultRegistries_(std::move(defaultRegistries)),
      destinationIsWritable_(std::move(destinationIsWritable)) {}

std::optional<CodexProbe> SystemCodexInstaller::probeCodex() const {
    CommandResult result;
    try {
        result = shell_.run(std::string(kProbeScript), kProbeTimeout);
    } catch (...) {
        return std::nullopt;
    }
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    const auto fields = NodeShell::markedFields(Unicode::decodeLossy(result.stdout), kCodexMarker);
    // Both the path and the version must be non-empty. Unmarked lines, such as those printed by
    // startup files, are ignored.
    if (!fields || fields->size() < 2 || (*fields)[0].empty() || (*fields)[1].empty()) {
        return std::nullopt;
    }
    return CodexProbe{(*fields)[0], (*fields)[1]};
}

std::optional<std::string> SystemCodexInstaller::probeCodexVersion() const {
    if (auto probe = probeCodex()) {
        return std::move(probe->version);
    }
    return std::nullopt;
}

std::optional<std::string> SystemCodexInstaller::probeCodexConfigurationRefusal() const {
    CommandResult result;
    try {
        result = shell_.run(std::string(kLoginStatusScript), kProbeTimeout);
    } catch (...) {
        return std::nullopt;
    }
    if (result.exitCode == 0) {
        return std::nullopt;
    }
    // stderr comes first, then stdout, with a newline between them so their lines never run
    // together.
    std::string output = Unicode::decodeLossy(result.stderr);
    if (!output.empty() && output.back() != '\n') {
        output += '\n';
    }
    output += Unicode::decodeLossy(result.stdout);
    // Tests only the starts of lines. The first line that begins with kConfigurationRefusal is
    // taken, together with everything after it in both streams.
    for (std::size_t start = 0; start < output.size();) {
        if (std::string_view(output).substr(start).starts_with(kConfigurationRefusal)) {
            std::string refusal;
            try {
                // Masked before the cut, so that a cut can never leave a piece of a value standing.
                refusal = maskedQuotedConfigValues(Unicode::trimWhitespaceAndNewlines(output.substr(start)));
            } catch (const std::exception&) {
                // A refusal the mask could not finish with may still quote a secret: none of it is shown.
                return std::string(kRefusalWithheld);
            }
            // The masked refusal also passes the npm redaction rules and the length limit.
            return sanitizedNpmDiagnostic(refusal, kDiagnosticLimit);
        }
        const std::size_t newline = output.find('\n', start);
        if (newline == std::string::npos) {
            break;
        }
        start = newline + 1;
    }
    return std::nullopt;
}

std::vector<NpmRegistry> SystemCodexInstaller::npmRegistries() const {
    std::vector<NpmRegistry> registries;
    std::optional<std::string> custom;
    if (const auto found = environment_.find(std::string(InstallerConstants::npmRegistryEnv));
        found != environment_.end()) {
        custom = found->second;
    }
    // A valid custom registry comes first, so the install tries it before the defaults.
    if (auto url = validatedCustomRegistry(custom)) {
        registries.push_back({std::string(kCustomRegistryName), std::move(*url)});
    }
    for (const auto& registry : defaultRegistries_) {
        // A build that could not name a registry leaves its url empty: npm must never see "--registry=".
        if (!registry.url.empty()) {
            registries.push_back(registry);
        }
    }
    return registries;
}

SystemCodexInstallOutcome SystemCodexInstaller::installCodex(const SystemNodeRuntime& runtime,
                                                             const std::optional<std::string>& version,
                                                             const CodexProgress& progress) const {
    // These checks run before the gate is taken, so a bad layout or a read-only prefix fails
    // without waiting for other installs.
    const auto destination = automaticNpmDestination(runtime);
    if (!destination) {
        return failure(kNoDestination);
    }
    if (!destinationIsWritable_(*destination)) {
        return failure(std::string(kPrefixNotWritable) + destination->prefix +
                       std::string(kPrefixNotWritableEnd));
    }
    try {
        // npm is pointed at this cache through the pinned flags, so it must exist before npm runs.
        npmPolicy_.prepareCacheDirectory(cacheDirectory_);
    } catch (const std::exception& error) {
        return failure(std::string(kCacheNotReady) + cacheDirectory_ + std::string(kFullWidthColon) +
                       error.what());
    }
    CodexMutationGate::Token token;
    try {
        token = mutationGate_->acquire();
    } catch (const CancellationError&) {
        return failure(kInstallCancelled);
    }
    // The lease lives until the return, which covers installCodexLocked and its probe after the
    // install.
    const CodexMutationGateLease lease(mutationGate_, std::move(token));
    return installCodexLocked(*destination, version, progress);
}

SystemCodexInstallOutcome SystemCodexInstaller::installCodexLocked(const AutomaticNpmDestination& destination,
                                                                   const std::optional<std::string>& version,
                                                                   const CodexProgress& progress) const {
    // Without a version the spec is the bare package name, and npm picks its default tag. With
    // "1.2.3" it becomes the name followed by "@1.2.3".
    std::string packageSpec(InstallerConstants::codexNpmPackage);
    if (version) {
        packageSpec += '@';
        packageSpec += *version;
    }
    std::string command;
    // One npm invocation per registry, joined with ||. The shell runs the next one only when the
    // previous one exited non-zero, so the first registry that succeeds ends the chain.
    for (const auto& registry : npmRegistries()) {
        std::vector<std::string> words = {destination.npmPath, "install", "-g", packageSpec};
        for (auto& argument : npmPolicy_.pinnedArguments(registry.url, cacheDirectory_)) {
            words.push_back(std::move(argument));
        }
        // Pins the global folder to the runtime's prefix, the one checked for write access above.
        words.push_back("--prefix=" + destination.prefix);
        if (!command.empty()) {
            command += " || ";
        }
        command += detail::quotedCommandLine(words);
    }
    // Empty only when no registry is left: no valid custom value and every default url empty.
    if (command.empty()) {
        return failure(kCannotRunNpm);
    }

    if (progress) {
        progress(std::string(kInstallProgress));
    }
    CommandResult result;
    try {
        result = shell_.runIsolated(command, npmPolicy_.subprocessEnvironment(destination.npmPath),
                                    kInstallTimeout, CommandRunner::npmGlobalChangeKillGrace);
    } catch (...) {
        return failure(kCannotRunNpm);
    }
    if (result.exitCode != 0) {
        // Only stderr is reported. When npm wrote nothing there, the exit status is shown instead,
        // for example kNpmExitStatus followed by 1.
        std::string detail = Unicode::decodeLossy(result.stderr);
        if (detail.empty()) {
            detail = std::string(kNpmExitStatus) + decimal(result.exitCode);
        }
        return failure(sanitizedNpmDiagnostic(detail, kDiagnosticLimit));
    }

    // The probe goes through the login shell, so it succeeds only where that shell finds the
    // installed command. Its path and version fill the outcome.
    if (auto probe = probeCodex()) {
        SystemCodexInstallOutcome outcome;
        outcome.codexPath = std::move(probe->path);
        outcome.version = std::move(probe->version);
        outcome.installedVia = "npm";
        return outcome;
    }
    // npm succeeded but the command does not run. The outcome carries only the error, with no path
    // or version.
    SystemCodexInstallOutcome outcome;
    outcome.error = std::string(kInstalledButNotRunnable);
    return outcome;
}

}  // namespace kestrune
