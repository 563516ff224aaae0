/*
 * Keeps one table of case names and Chinese titles for the fourteen steps, and says which steps
 * may name a run's failure.
 */
#include "Domain/InstallStep.h"

namespace kestrune {

namespace {

struct StepInfo {
    std::string_view rawValue;
    std::string_view displayName;
};

// Indexed by the enumerator's value, which is its position in the pipeline.
constexpr std::array<StepInfo, installStepAllCases.size()> kSteps = {{
    {"loadRemoteConfig", "加载远程配置"},
    {"checkSystem", "检查系统环境"},
    {"authenticateAccount", "登录账户"},
    {"redeemCode", "兑换激活码"},
    {"getOrCreateAPIKey", "获取 API Key"},
    {"checkNode", "检查 Node.js"},
    {"installNode", "安装 Node.js"},
    {"checkNPM", "检查 npm"},
    {"installCodexCLI", "安装 Codex CLI"},
    {"writeAuthJSON", "写入 auth.json"},
    {"writeConfigTOML", "写入 config.toml"},
    {"runDiagnostics", "运行诊断"},
    {"installCodexDesktop", "安装 Codex Desktop"},
    {"complete", "安装完成"},
}};

// kSteps must list the steps in the enum's declaration order. at() throws std::out_of_range for a
// value outside 0 to 13 instead of reading past the table.
const StepInfo& info(InstallStep step) {
    return kSteps.at(static_cast<std::size_t>(step));
}

}  // namespace

std::string_view rawValue(InstallStep step) {
    return info(step).rawValue;
}

// A linear search over the fourteen cases.
std::optional<InstallStep> installStepFromRawValue(std::string_view text) {
    for (const auto step : installStepAllCases) {
        if (rawValue(step) == text) {
            return step;
        }
    }
    return std::nullopt;
}

std::string_view displayName(InstallStep step) {
    return info(step).displayName;
}

// Twelve of the fourteen steps block. The only ones that do not are installCodexDesktop and
// complete.
bool isBlocking(InstallStep step) {
    return step != InstallStep::installCodexDesktop && step != InstallStep::complete;
}

bool isOptional(InstallStep step) {
    return step == InstallStep::redeemCode;
}

}  // namespace kestrune
