// Steps 5 to 13 of the real engine: Node.js, npm, the Codex CLI, Codex's files and the final check.
#include <exception>
#include <string>

#include "Engine/RealInstallerRun.h"
#include "Platform/PlatformNames.h"
#include "Support/Cancellation.h"

namespace kestrune::detail {

namespace {
// Emitted only when the updater throws CancellationError, just before the run rethrows it as
// InstallError::cancelled.
constexpr std::string_view kCancelled = "已取消";
}

// The checkNode step ends as succeeded on every path and the real work goes to installNode or
// keepNode. No Node.js, or a major below nodeRequiredMajor (for example 16 against a required 18),
// leads to an install. A working npm with a writable global directory keeps the found runtime. A
// missing npm, or one whose global directory is unwritable, leads to an nvm install.
void RealInstallerRun::checkNode() {
    constexpr auto step = InstallStep::checkNode;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在检查 Node.js...");
    auto found = collaborators_->nodeInstaller->probeNode();
    // Cancellation is checked again after each probe, so a cancel that arrives during a slow probe
    // stops the run before the result is acted on.
    checkCancel(step);
    if (!found || RealInstallerEngine::major(found->version) < configuration_.nodeRequiredMajor) {
        emit(step, InstallStatus::succeeded, "未检测到可用的 Node.js，将自动安装");
        installNode();
        return;
    }
    const auto npmVersion = collaborators_->nodeInstaller->probeNpm(*found);
    checkCancel(step);
    // canInstallGlobalPackages is asked only when npm answered; without npm, control falls through
    // to the reinstall at the end.
    if (npmVersion && !collaborators_->nodeInstaller->canInstallGlobalPackages(*found)) {
        // npm would need administrator rights for this prefix; a per-user Node.js needs none.
        emit(step, InstallStatus::succeeded,
             "检测到 Node.js " + found->version +
                 "，但当前用户无法写入其全局 npm 目录，将通过 nvm 安装到用户目录");
        installNode();
        return;
    }
    if (npmVersion) {
        emit(step, InstallStatus::succeeded, "检测到 Node.js " + found->version);
        runtime_ = std::move(found);
        keepNode();
        return;
    }
    emit(step, InstallStatus::succeeded,
         "检测到 Node.js " + found->version + "，但 npm 不可用，将通过 nvm 重新安装");
    installNode();
}

// Closes the installNode step as skipped, then makes the same login-profile nvm call that
// installNode makes after a successful install.
void RealInstallerRun::keepNode() {
    constexpr auto step = InstallStep::installNode;
    checkCancel(step);
    emit(step, InstallStatus::skipped, "已存在 Node.js " + runtime_->version + "，无需安装");
    collaborators_->nodeInstaller->ensureLoginProfileSourcesNvm();
}

void RealInstallerRun::installNode() {
    constexpr auto step = InstallStep::installNode;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在通过 nvm 安装 Node.js（无需管理员权限）...");
    // Installer progress lines go out under this step through progressSink. An outcome without a
    // runtime fails with the installer's error text or a generic fallback.
    const auto outcome = collaborators_->nodeInstaller->ensureNode(
        configuration_.nodeVersion, configuration_.nodeRequiredMajor, progressSink(step));
    checkCancel(step);
    if (!outcome.runtime) {
        throw fail(step, "Node.js 安装失败", outcome.error.value_or("未知错误"));
    }
    runtime_ = outcome.runtime;
    emit(step, InstallStatus::succeeded,
         "Node.js 安装完成（来源：" + outcome.downloadedFrom.value_or("本地") + "）");
    collaborators_->nodeInstaller->ensureLoginProfileSourcesNvm();
}

void RealInstallerRun::checkNPM() {
    constexpr auto step = InstallStep::checkNPM;
    checkCancel(InstallStep::installNode);
    checkCancel(step);
    emit(step, InstallStatus::running, "正在检查 npm...");
    // npm is probed again against runtime_, which differs from the runtime seen in checkNode
    // whenever nvm installed a fresh one.
    const auto npmVersion = collaborators_->nodeInstaller->probeNpm(*runtime_);
    checkCancel(step);
    if (!npmVersion) {
        throw fail(step, "npm 不可用", "Node.js 已安装，但无法运行 npm（" + runtime_->npmPath + "）。");
    }
    emit(step, InstallStatus::succeeded, "检测到 npm " + *npmVersion);
}

// Adopts an existing CLI or installs one, and every path then goes through the updater, so
// codexPath_ and codexVersion_ are set before the single succeeded message.
void RealInstallerRun::installCodexCLI() {
    constexpr auto step = InstallStep::installCodexCLI;
    const auto& installer = collaborators_->codexInstaller;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在检查 Codex CLI...");
    const auto probed = installer->probeCodex();
    checkCancel(step);
    const bool existed = probed.has_value();
    if (probed) {
        codexPath_ = probed->path;
        codexVersion_ = probed->version;
    } else {
        emit(step, InstallStatus::running, "正在安装 Codex CLI（无需管理员权限）...");
        const auto outcome = installer->installCodex(*runtime_, std::nullopt, progressSink(step));
        checkCancel(step);
        if (!(outcome.ok() && outcome.codexPath && outcome.version)) {
            throw fail(step, "Codex CLI 安装失败", outcome.error.value_or("安装后无法运行 codex。"));
        }
        codexPath_ = *outcome.codexPath;
        codexVersion_ = *outcome.version;
    }

    // Only the updater call sits inside the try, so the failures above keep their own messages.
    // The lambda captures installer by value so the updater can probe again.
    SystemCodexUpdateOutcome update;
    try {
        update = collaborators_->codexUpdater->updateCodexIfNeeded(
            *runtime_, codexVersion_, [installer] { return installer->probeCodex(); }, progressSink(step));
    } catch (const CancellationError&) {
        emit(step, InstallStatus::cancelled, kCancelled);
        throw InstallError::cancelled();
    } catch (const std::exception& error) {
        throw fail(step, "Codex CLI 更新失败", std::string(error.what()));
    }
    if (!update.ok) {
        throw fail(step, "Codex CLI 更新失败", update.detailText);
    }
    // The updater's verified version is used when present; otherwise the version found or
    // installed above.
    const std::string version = update.verifiedVersion.value_or(codexVersion_);
    std::string message;
    // A skipped check reports the version and path, and an existing or updated CLI reports the
    // updater's own detail. Only a fresh install that was not updated gets the install-complete
    // text.
    if (update.checkSkipped) {
        message = "Codex CLI 可用：" + version + "（命令路径：" + codexPath_ + "）";
    } else if (existed || update.updated) {
        message = update.detailText;
    } else {
        message = "Codex CLI 安装完成：" + version + "（命令路径：" + codexPath_ + "）";
    }
    emit(step, InstallStatus::succeeded, message);
}

void RealInstallerRun::writeAuthJSON() {
    constexpr auto step = InstallStep::writeAuthJSON;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在写入 Codex auth.json...");
    // No cancel check follows the write, so a started write always reports its result; changed
    // selects "written" versus "already current".
    const auto result = collaborators_->configStore->reconcileAuth(apiKey_, configuration_.authJSONPath);
    if (!result.ok) {
        throw fail(step, "auth.json 配置失败", result.error.value_or("无法写入 auth.json。"));
    }
    emit(step, InstallStatus::succeeded, result.changed ? "auth.json 写入完成" : "auth.json 已是最新");
}

void RealInstallerRun::writeConfigTOML() {
    constexpr auto step = InstallStep::writeConfigTOML;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在写入 Codex config.toml...");
    // Same pattern as writeAuthJSON, with the target base URL, the config path and the template
    // path handed to the store.
    const auto result = collaborators_->configStore->reconcileConfig(
        configuration_.targetBaseURL, configuration_.codexConfigPath, configuration_.templateTOMLPath);
    if (!result.ok) {
        throw fail(step, "config.toml 配置失败", result.error.value_or("无法写入 config.toml。"));
    }
    emit(step, InstallStatus::succeeded, result.changed ? "config.toml 写入完成" : "config.toml 已是最新");
}

// A missing version does not fail the run: the step still succeeds, with a message about what was
// written. Only a version that answers is tested for a configuration refusal.
void RealInstallerRun::runDiagnostics() {
    constexpr auto step = InstallStep::runDiagnostics;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在运行最终诊断...");
    const auto version = collaborators_->codexInstaller->probeCodexVersion();
    checkCancel(step);
    if (version) {
        // A Codex that refuses the files just written would stop at its first start: that is no success.
        const auto refusal = collaborators_->codexInstaller->probeCodexConfigurationRefusal();
        checkCancel(step);
        if (refusal) {
            throw fail(step, "诊断失败：Codex 无法加载配置文件", *refusal);
        }
        emit(step, InstallStatus::succeeded, "诊断通过：Codex CLI 可用（" + *version + "）");
    } else {
        emit(step, InstallStatus::succeeded, "诊断完成：账号、依赖与本地配置均已写入");
    }
}

// There is no cancel check here, so once diagnostics are done the desktop step is always reported
// skipped with the platform name and the run is marked complete.
void RealInstallerRun::finish() {
    emit(InstallStep::installCodexDesktop, InstallStatus::skipped,
         std::string(PlatformNames::desktopPlatformName()) + " 暂不提供 Codex Desktop 安装，已跳过");
    emit(InstallStep::complete, InstallStatus::succeeded,
         "一键安装完成，请打开新的终端窗口后即可使用 codex 命令");
}

}  // namespace kestrune::detail
