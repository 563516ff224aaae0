/*
 * Finds the Node.js that the login shell resolves. When that Node.js is too old, has no working
 * npm or has a global npm folder the user cannot write, it installs nvm and a Node.js of the
 * needed major, then appends an nvm loader to the user's shell profiles. Every step is a shell
 * script passed to `shell_.run` with its own time-out. Results come back as exit codes, stderr
 * text and marked tab-separated lines that NodeShell::markedFields picks out. ensureNode probes
 * first and falls back to installViaNvm, which runs the installer script, the `nvm install` step,
 * profile writing and a fresh probe in that order. Each failing step ends in an outcome that
 * carries user-facing error text.
 */
#include "Installers/SystemNodeInstaller.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "Installers/InstallerConstants.h"
#include "KestruneBuildSettings.h"
#include "Platform/DefaultShell.h"
#include "Support/Unicode.h"
#include "Support/UrlComponents.h"

namespace kestrune {

namespace {

// The probe scripts print these names first on their result line; field 0 of markedFields is the
// first value after the name, so the node path for kNodeMarker.
constexpr std::string_view kNodeMarker = "KESTRUNE_NODE";
constexpr std::string_view kNpmMarker = "KESTRUNE_NPM";

// Progress lines go through the caller's callback in install order. The failure texts below become
// the outcome's error, some followed by stderr or an exit code.
constexpr std::string_view kProgressInstallingNvm = "正在安装 nvm（Node 版本管理器，无需管理员权限）...";
constexpr std::string_view kProgressInstallingNodePrefix = "正在通过 nvm 安装 Node.js ";
constexpr std::string_view kProgressInstallingNodeSuffix = "（从国内镜像下载，请耐心等待）...";
constexpr std::string_view kProgressWritingProfiles = "正在配置终端环境（写入 nvm 启动脚本）...";

constexpr std::string_view kNvmInstallFailedNoScript = "安装 nvm 失败：无法执行安装脚本";
constexpr std::string_view kNvmInstallFailedPrefix = "安装 nvm 失败：";
constexpr std::string_view kNvmInstallExitCodePrefix = "退出码 ";
constexpr std::string_view kNodeInstallFailedNoNvm = "通过 nvm 安装 Node.js 失败：无法执行 nvm";
constexpr std::string_view kNodeInstallFailedPrefix = "通过 nvm 安装 Node.js 失败：";
constexpr std::string_view kNodeInstallExitCodePrefix = "nvm 退出码 ";
constexpr std::string_view kNodeNotRunnableAfterInstall =
    "nvm 安装完成但无法运行 node，请打开新的终端窗口后重试。";
// Prefix and suffix wrap the nodePath that the login shell still finds first after installing
// through nvm.
constexpr std::string_view kSystemNodeStillFirstPrefix = "通过 nvm 安装 Node.js 失败：登录 shell 仍优先使用 ";
constexpr std::string_view kSystemNodeStillFirstSuffix = "，当前用户无法写入其全局 npm 目录";

// Time-outs for shell_.run; the two nvm steps fetch and install, so they get the longest.
constexpr double kProbeNodeTimeout = 30;
constexpr double kProbeNpmTimeout = 60;
constexpr double kProfileTimeout = 30;
constexpr double kNvmInstallerTimeout = 300;
constexpr double kNvmStepTimeout = 600;

// Exits non-zero when node is not found or `node --version` fails. A missing npm still succeeds
// with an empty second field, which probeNode replaces with npmBeside.
constexpr std::string_view kProbeNodeScript =
    "node_path=$(command -v node 2>/dev/null) || exit 1\n"
    "npm_path=$(command -v npm 2>/dev/null)\n"
    "node_ver=$(node --version 2>/dev/null) || exit 1\n"
    "printf 'KESTRUNE_NODE\\t%s\\t%s\\t%s\\n' \"$node_path\" \"$npm_path\" \"$node_ver\"\n";

// Fails when npm cannot report a version or prints nothing, so an npm that is present but broken
// counts as missing.
constexpr std::string_view kProbeNpmScript =
    "npm_ver=$(npm --version 2>/dev/null) || exit 1\n"
    "[ -n \"$npm_ver\" ] || exit 1\n"
    "printf 'KESTRUNE_NPM\\t%s\\n' \"$npm_ver\"\n";

// The loader block goes through printf's format in single quotes: nothing in it is expanded.
constexpr std::string_view kProfileBlockFormat =
    "'\\n# Added by Kestrune (nvm)\\nexport NVM_DIR=\"$HOME/.nvm\"\\n"
    "[ -s \"$NVM_DIR/nvm.sh\" ] && . \"$NVM_DIR/nvm.sh\"\\n"
    "[ -s \"$NVM_DIR/bash_completion\" ] && . \"$NVM_DIR/bash_completion\"\\n'";

// Twenty-four characters hold any long long with its sign, so the empty fallback is not reached
// for these inputs.
std::string decimal(long long value) {
    std::array<char, 24> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc() ? std::string(buffer.data(), end) : std::string();
}

// The major number of "v24.1.0", "24" or "+24.x"; 0 when there is none or it does not fit.
int majorVersion(std::string_view version) {
    if (!version.empty() && version.front() == 'v') {
        version.remove_prefix(1);
    }
    std::string_view piece;
    std::size_t start = 0;
    // Empty pieces between dots are skipped: "..7" yields "7", and an empty version leaves `piece`
    // empty and gives 0.
    while (start <= version.size()) {
        std::size_t end = version.find('.', start);
        if (end == std::string_view::npos) {
            end = version.size();
        }
        if (end > start) {
            piece = version.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    // One leading '+' is dropped, so "+24.x" gives 24; a '-' right after it returns 0 so "+-5" is
    // not read as -5 by from_chars.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') {
            return 0;
        }
    }
    int value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be digits: "24x" gives 0, and a value past the int range fails
    // from_chars and gives 0.
    if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) {
        return 0;
    }
    return value;
}

// The file `npm` in the folder of `nodePath`.
std::string npmBeside(std::string_view nodePath) {
    // Trailing slashes are dropped but a lone "/" stays. "/usr/local/bin/node" gives
    // "/usr/local/bin/npm", and a bare "node" gives "npm".
    while (nodePath.size() > 1 && nodePath.back() == '/') {
        nodePath.remove_suffix(1);
    }
    const std::size_t slash = nodePath.rfind('/');
    if (slash == std::string_view::npos) {
        return "npm";
    }
    return std::string(nodePath.substr(0, slash + 1)) + "npm";
}

// A SHA-256 hex digest is 64 characters; uppercase fails here, which is why installViaNvm
// lowercases the setting first.
bool isLowercaseHexDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Only A–Z change; every other byte, including UTF-8 sequences, is copied as it is.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

// A bash login shell reads only the first of .bash_profile, .bash_login and .profile that exists, so a new
// .bash_profile would silently stop an existing .bash_login or .profile from being read: the block joins the
// file bash already reads, and .bash_profile is created only when there is none. `command` keeps aliases and
// functions of the user's interactive shell from standing in for the tools.
std::string profileScript() {
    std::string script;
    // Nothing is written when $NVM_DIR/nvm.sh is missing or empty, so no profile gains a loader
    // for an nvm that is not there.
    script += "[ -s \"$NVM_DIR/nvm.sh\" ] || exit 0\n";
    // $SHELL wins; the quoted default login shell stands in when it is unset or empty, and only
    // its last path component is used in the case.
    script += "kestrune_shell=${SHELL:-" + shellSingleQuote(Platform::defaultLoginShell()) + "}\n";
    // zsh gets .zshrc, bash gets the login file it already reads plus .bashrc, and any other shell
    // gets .profile.
    script +=
        "kestrune_shell=${kestrune_shell##*/}\n"
        "case \"$kestrune_shell\" in\n"
        "zsh) set -- \"$HOME/.zshrc\" ;;\n"
        "bash)\n"
        "  kestrune_login=\"$HOME/.bash_profile\"\n"
        "  for kestrune_candidate in \"$HOME/.bash_profile\" \"$HOME/.bash_login\" \"$HOME/.profile\"; do\n"
        "    if [ -e \"$kestrune_candidate\" ]; then kestrune_login=$kestrune_candidate; break; fi\n"
        "  done\n"
        "  set -- \"$kestrune_login\" \"$HOME/.bashrc\" ;;\n"
        "*) set -- \"$HOME/.profile\" ;;\n"
        "esac\n"
        "for kestrune_profile in \"$@\"; do\n"
        "  if [ ! -e \"$kestrune_profile\" ] || ! command grep -q NVM_DIR \"$kestrune_profile\" 2>/dev/null; "
        "then\n";
    // Appends only to files that are missing or do not contain NVM_DIR, so a rerun adds no second
    // block; a failed write is ignored.
    script += "    printf ";
    script += kProfileBlockFormat;
    script += " 2>/dev/null >>\"$kestrune_profile\" || true\n";
    script +=
        "  fi\n"
        "done\n";
    return script;
}

// Downloads the nvm installer only when nvm is missing, and runs it only when its digest matches; without
// a SHA-256 tool the digest stays empty and nothing runs. "--" keeps an address from being read as an option.
std::string nvmInstallerScript(const std::string& installerURL, const std::string& expectedDigest) {
    // Success depends only on nvm.sh existing at the end, so an nvm already present passes without
    // a download. A failed mktemp, download or digest check reaches the final test and exits 1,
    // and the temporary file is removed either way.
    std::string script =
        "if [ ! -s \"$NVM_DIR/nvm.sh\" ]; then\n"
        "  kestrune_nvm_installer=$(command mktemp \"${TMPDIR:-/tmp}/kestrune-nvm-install.XXXXXX\")\n"
        "  if [ -n \"$kestrune_nvm_installer\" ]; then\n"
        "    if command curl -fsSL --proto '=https' --proto-redir '=https' -o \"$kestrune_nvm_installer\" "
        "-- ";
    script += shellSingleQuote(installerURL);
    script +=
        "; then\n"
        "      kestrune_nvm_digest=$({ command sha256sum \"$kestrune_nvm_installer\" || "
        "command shasum -a 256 \"$kestrune_nvm_installer\"; } 2>/dev/null | command tr 'A-F' 'a-f')\n"
        "      kestrune_nvm_digest=${kestrune_nvm_digest%%[!0-9a-f]*}\n"
        "      if [ -n \"$kestrune_nvm_digest\" ] && [ \"$kestrune_nvm_digest\" = ";
    // The tool's output is lowercased and cut at its first non-hex character, leaving the hash
    // without the file name after it. An empty expected value never equals that non-empty hash.
    script += shellSingleQuote(expectedDigest);
    script +=
        " ]; then\n"
        "        command bash \"$kestrune_nvm_installer\"\n"
        "      fi\n"
        "    fi\n"
        "    command rm -f \"$kestrune_nvm_installer\"\n"
        "  fi\n"
        "fi\n"
        "if [ ! -s \"$NVM_DIR/nvm.sh\" ]; then\n"
        "  printf '%s\\n' \"未找到 $NVM_DIR/nvm.sh（nvm 安装脚本可能无法访问网络）\" >&2\n"
        "  exit 1\n"
        "fi\n";
    return script;
}

// For 24 this runs "nvm install 24" with the mirror exported for it. A failed install exits 1,
// while a failed default alias is ignored here and surfaces later if the login shell still finds
// another node.
std::string nvmStepScript(const std::string& mirror, int targetMajor) {
    const std::string major = decimal(targetMajor);
    return "export NVM_NODEJS_ORG_MIRROR=" + shellSingleQuote(mirror) + "\n" + "nvm install " + major +
           " || exit 1\n" + "nvm alias default " + major + " >/dev/null 2>&1 || true\n";
}

// A missing callback is allowed and simply receives nothing.
void send(const NodeInstallProgress& progress, std::string_view line) {
    if (progress) {
        progress(std::string(line));
    }
}

// A failure never has a runtime or usedExisting; downloadedFrom is "nvm" only for failures at or
// after the nvm step.
SystemNodeInstallOutcome failure(std::optional<std::string> downloadedFrom, std::string error) {
    return SystemNodeInstallOutcome{std::nullopt, false, std::move(downloadedFrom), std::move(error)};
}

}  // namespace

SystemNodeInstaller::Settings::Settings()
    : nvmInstallScriptURL(BuildSettings::nvmInstallScriptURL),
      nvmInstallScriptSHA256(BuildSettings::nvmInstallScriptSHA256),
      nvmNodeMirror(BuildSettings::nvmNodeMirror) {}

SystemNodeInstaller::SystemNodeInstaller(NodeShell shell, Environment environment, Settings settings,
                                         NpmDestinationCheck destinationIsWritable)
    : shell_(std::move(shell)),
      environment_(std::move(environment)),
      settings_(std::move(settings)),
      destinationIsWritable_(std::move(destinationIsWritable)) {}

// A thrown error, a non-zero exit, fewer than three fields, an empty node path or a version not
// starting with "v" all mean no Node.js.
std::optional<SystemNodeRuntime> SystemNodeInstaller::probeNode() const {
    CommandResult result;
    try {
        result = shell_.run(std::string(kProbeNodeScript), kProbeNodeTimeout);
    } catch (...) {
        return std::nullopt;
    }
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    const auto fields = NodeShell::markedFields(result.stdout, kNodeMarker);
    if (!fields || fields->size() < 3 || (*fields)[0].empty() || (*fields)[2].rfind('v', 0) != 0) {
        return std::nullopt;
    }
    const std::string& nodePath = (*fields)[0];
    std::string npmPath = (*fields)[1].empty() ? npmBeside(nodePath) : (*fields)[1];
    return SystemNodeRuntime{nodePath, std::move(npmPath), (*fields)[2]};
}

// The runtime is not used: npm is asked through the login shell, and the first field after the
// marker is its version.
std::optional<std::string> SystemNodeInstaller::probeNpm(const SystemNodeRuntime&) const {
    CommandResult result;
    try {
        result = shell_.run(std::string(kProbeNpmScript), kProbeNpmTimeout);
    } catch (...) {
        return std::nullopt;
    }
    if (result.exitCode != 0) {
        return std::nullopt;
    }
    const auto fields = NodeShell::markedFields(result.stdout, kNpmMarker);
    if (!fields || fields->empty() || fields->front().empty()) {
        return std::nullopt;
    }
    return fields->front();
}

// A destination that cannot be determined and one the check rejects both count as not installable.
bool SystemNodeInstaller::canInstallGlobalPackages(const SystemNodeRuntime& runtime) const {
    const auto destination = automaticNpmDestination(runtime);
    return destination && destinationIsWritable_(*destination);
}

SystemNodeInstallOutcome SystemNodeInstaller::ensureNode(const std::string& version, int requiredMajor,
                                                         const NodeInstallProgress& progress) const {
    // The found Node.js is kept only when its major reaches requiredMajor, npm answers and its
    // global folder is writable, and profiles are still updated then. An unreadable version gives
    // major 0, so with a positive requiredMajor it goes to installViaNvm.
    if (auto runtime = probeNode(); runtime && majorVersion(runtime->version) >= requiredMajor) {
        if (probeNpm(*runtime) && canInstallGlobalPackages(*runtime)) {
            runProfileScript();
            return SystemNodeInstallOutcome{std::move(runtime), true, std::nullopt, std::nullopt};
        }
    }
    return installViaNvm(version, requiredMajor, progress);
}

void SystemNodeInstaller::ensureLoginProfileSourcesNvm() const {
    runProfileScript();
}

SystemNodeInstallOutcome SystemNodeInstaller::installViaNvm(const std::string& version, int requiredMajor,
                                                            const NodeInstallProgress& progress) const {
    // Version "22.3.0" with requiredMajor 20 installs 22; a version with no readable major (0)
    // installs requiredMajor.
    const int targetMajor = std::max(requiredMajor, majorVersion(version));
    const std::string installerURL =
        nonEmptyEnv(InstallerConstants::nvmInstallURLEnv).value_or(settings_.nvmInstallScriptURL);
    const std::string mirror = nodeMirror();
    // The setting allows hex digits in any case, while the digest test and the script compare
    // lowercase.
    const std::string expectedDigest = asciiLowercased(settings_.nvmInstallScriptSHA256);

    send(progress, kProgressInstallingNvm);
    CommandResult installer;
    try {
        // A digest that cannot be one never matches anything the script computes.
        installer = shell_.run(
            nvmInstallerScript(installerURL, isLowercaseHexDigest(expectedDigest) ? expectedDigest : ""),
            kNvmInstallerTimeout);
    } catch (...) {
        return failure(std::nullopt, std::string(kNvmInstallFailedNoScript));
    }
    // Stderr is preferred; otherwise exit code 3 reads as the prefix plus "3". No nvm step has run
    // yet, so downloadedFrom stays empty.
    if (installer.exitCode != 0) {
        const std::string reason = !installer.stderr.empty()
                                       ? installer.stderr
                                       : std::string(kNvmInstallExitCodePrefix) + decimal(installer.exitCode);
        return failure(std::nullopt, std::string(kNvmInstallFailedPrefix) + reason);
    }

    send(progress, std::string(kProgressInstallingNodePrefix) + decimal(targetMajor) +
                       std::string(kProgressInstallingNodeSuffix));
    CommandResult step;
    try {
        step = shell_.run(nvmStepScript(mirror, targetMajor), kNvmStepTimeout);
    } catch (...) {
        return failure("nvm", std::string(kNodeInstallFailedNoNvm));
    }
    if (step.exitCode != 0) {
        const std::string reason = !step.stderr.empty()
                                       ? step.stderr
                                       : std::string(kNodeInstallExitCodePrefix) + decimal(step.exitCode);
        return failure("nvm", std::string(kNodeInstallFailedPrefix) + reason);
    }

    send(progress, kProgressWritingProfiles);
    runProfileScript();

    // What the login shell now resolves decides the outcome, not nvm's exit status alone.
    auto runtime = probeNode();
    if (!runtime || majorVersion(runtime->version) < requiredMajor) {
        return failure("nvm", std::string(kNodeNotRunnableAfterInstall));
    }
    // Without nvm's default alias the login shell keeps the system Node.js, whose prefix npm cannot write.
    if (!canInstallGlobalPackages(*runtime)) {
        return failure("nvm", std::string(kSystemNodeStillFirstPrefix) + runtime->nodePath +
                                  std::string(kSystemNodeStillFirstSuffix));
    }
    return SystemNodeInstallOutcome{std::move(runtime), false, "nvm", std::nullopt};
}

// The shell's result and any thrown error are ignored.
void SystemNodeInstaller::runProfileScript() const {
    try {
        shell_.run(profileScript(), kProfileTimeout);
    } catch (...) {
        // A profile that could not be written never changes the outcome.
    }
}

// A value made only of whitespace or newlines counts as unset; a set value comes back trimmed.
std::optional<std::string> SystemNodeInstaller::nonEmptyEnv(std::string_view name) const {
    const auto entry = environment_.find(std::string(name));
    if (entry == environment_.end()) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimWhitespaceAndNewlines(entry->second);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

// An override that is not an https URL with a host would hand nvm a mirror it cannot use safely, so the
// default stands instead.
std::string SystemNodeInstaller::nodeMirror() const {
    // The scheme is compared case-insensitively, so "HTTPS" passes. A non-https value, a value
    // with no host or one that does not parse falls back to the settings mirror.
    if (auto mirror = nonEmptyEnv(InstallerConstants::nodeMirrorEnv)) {
        const auto url = UrlComponents::parse(*mirror);
        if (url && url->scheme && asciiLowercased(*url->scheme) == "https" && url->host &&
            !url->host->empty()) {
            // An accepted mirror gets a trailing "/" so it has the same form as the settings
            // default.
            if (mirror->back() != '/') {
                mirror->push_back('/');
            }
            return *mirror;
        }
    }
    return settings_.nvmNodeMirror;
}

}  // namespace kestrune
