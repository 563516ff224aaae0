// Steps 2 to 4 of the real engine: the account service and the API key in use.
#include <exception>
#include <utility>

#include "Engine/RealInstallerRun.h"
#include "NewAPI/NewApiConstants.h"
#include "NewAPI/NewApiError.h"
#include "Support/Cancellation.h"
#include "Support/Unicode.h"

namespace kestrune::detail {

namespace {

// Message of the cancelled event reported when account validation or sign-in is interrupted.
constexpr std::string_view kCancelled = "已取消";

std::string withKeyPrefix(std::string key) {
    // rfind with a position of 0 only matches at the start, so the prefix is added only when the
    // key does not already begin with it.
    if (key.rfind(NewApiConstants::apiKeyPrefix, 0) != 0) {
        key.insert(0, NewApiConstants::apiKeyPrefix);
    }
    return key;
}

// The key in use always starts with the key prefix, and nothing after it is shown: the key pattern would
// stop at a character outside its class and leave the rest of such a key ("sk-abc def") in the text.
std::string maskedKey() {
    return std::string(NewApiConstants::redactedApiKeyText);
}

}  // namespace

// Adding the key to secrets_ under secretsMutex_ means every later redact hides it, including in
// messages from other threads.
void RealInstallerRun::useApiKey(std::string key) {
    apiKey_ = std::move(key);
    std::lock_guard lock(secretsMutex_);
    secrets_.push_back(apiKey_);
}

// Stops early if the run was cancelled. The client is then made once per run, and a factory that
// throws or returns null both fail this step.
void RealInstallerRun::authenticateAccount() {
    constexpr auto step = InstallStep::authenticateAccount;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在连接 NewAPI 服务：" + configuration_.apiOrigin);
    try {
        client_ = collaborators_->clientFactory(configuration_.apiOrigin);
    } catch (const std::exception& error) {
        throw fail(step, "无法创建 NewAPI 客户端", std::string(error.what()));
    }
    if (!client_) {
        throw fail(step, "无法创建 NewAPI 客户端", std::nullopt);
    }
    // API key mode reports all three account steps itself. Account mode goes on to sign-in, the
    // redeem code and the key.
    if (input_.mode == AccountInput::Mode::apikey) {
        authenticateWithApiKey();
        return;
    }
    authenticateAccountMode();
    redeemCode();
    getOrCreateAPIKey();
}

void RealInstallerRun::authenticateWithApiKey() {
    constexpr auto step = InstallStep::authenticateAccount;
    // Blank input is rejected before the key is stored as a secret or sent anywhere.
    const std::string trimmed = Unicode::trimWhitespaceAndNewlines(input_.apiKey);
    if (trimmed.empty()) {
        throw fail(step, "API key 不能为空", std::string("请填写 API Key 后再开始安装。"));
    }
    // The key is stored, prefixed, before any event that could show it, so the events below are
    // already redacted.
    useApiKey(withKeyPrefix(trimmed));
    emit(step, InstallStatus::running, "正在校验 API key...");

    ApiKeyModelsValidation validation;
    try {
        validation = client_->validateApiKey(apiKey_);
    } catch (const CancellationError&) {
        // A cancellation during validation reports a cancelled event for this step and becomes
        // InstallError::cancelled, which drive passes through unchanged.
        emit(step, InstallStatus::cancelled, kCancelled);
        throw InstallError::cancelled();
    } catch (const NewApiError& error) {
        throw fail(step, "API key 校验失败", error.message());
    } catch (const std::exception& error) {
        throw fail(step, "API key 校验失败", std::string(error.what()));
    }
    // A key that the service accepts but that lists no models it can use also fails this step.
    if (!validation.isValid) {
        throw fail(
            step, "API key 无效",
            std::string(
                "该 API key 未能在 /v1/models 返回任何 GPT 模型，请确认密钥正确且具备 GPT 模型权限。"));
    }

    // Every upload outcome only adds a running line; none of them fails the step.
    switch (client_->uploadFingerprint(apiKey_).status) {
        case FingerprintUploadStatus::skipped:
            emit(step, InstallStatus::running, "未生成安装风险指纹，已跳过上传（不影响安装）。");
            break;
        case FingerprintUploadStatus::uploaded:
            emit(step, InstallStatus::running, "已上传安装风险指纹。");
            break;
        case FingerprintUploadStatus::failed:
            emit(step, InstallStatus::running, "安装风险指纹上传失败（不影响安装）。");
            break;
    }
    emit(step, InstallStatus::succeeded, "API key 校验通过");
    // The two steps this mode has no need for still get a final status, so the progress list has
    // no step left pending.
    emit(InstallStep::redeemCode, InstallStatus::skipped, "使用 API Key 模式，已跳过充值码");
    emit(InstallStep::getOrCreateAPIKey, InstallStatus::succeeded, "已使用粘贴的 API key：" + maskedKey());
}

void RealInstallerRun::authenticateAccountMode() {
    constexpr auto step = InstallStep::authenticateAccount;
    const bool registering = input_.mode == AccountInput::Mode::register_;

    // A failed status call leaves status empty, and the up-front code check is then skipped.
    std::optional<NewApiStatus> status;
    try {
        status = client_->status();
    } catch (...) {
        // The status only decides whether a code is required up front; without it the service decides.
    }
    // Fails before contacting the service only when registering, when the service reports that
    // email verification is on, and when the code is blank.
    if (registering && status && status->emailVerification &&
        Unicode::trimWhitespace(input_.verificationCode).empty()) {
        throw fail(step, "需要邮箱验证码",
                   std::string("服务器要求邮箱验证；请先发送并填写验证码后再开始一键安装。"));
    }

    // The sign-up or log-in error is held here so the risk diagnostics lines are reported before
    // the failure event, whether or not the call failed.
    std::exception_ptr accountError;
    try {
        if (registering) {
            client_->registerAccount(input_.username, input_.password, input_.email, input_.verificationCode);
        } else {
            client_->login(input_.username, input_.password);
        }
    } catch (...) {
        accountError = std::current_exception();
    }

    // The drain runs only when it is present and holds a callable.
    if (collaborators_->riskDiagnosticsDrain && *collaborators_->riskDiagnosticsDrain) {
        for (const auto& line : (*collaborators_->riskDiagnosticsDrain)()) {
            emit(step, InstallStatus::running, line);
        }
    }

    if (accountError) {
        try {
            std::rethrow_exception(accountError);
        } catch (const NewApiError& error) {
            switch (error.kind()) {
                case NewApiError::Kind::twoFactorRequired:
                    throw fail(step, "需要两步验证", error.message());
                case NewApiError::Kind::riskEnvelopeRequired:
                    throw fail(step, "无法生成安装风险信封", error.message());
                case NewApiError::Kind::client:
                case NewApiError::Kind::humanVerificationRequired:
                    throw fail(step, "NewAPI 请求失败", error.message());
            }
            // Reached by a kind that the switch does not return on.
            throw fail(step, "NewAPI 请求失败", error.message());
        } catch (const CancellationError&) {
            emit(step, InstallStatus::cancelled, kCancelled);
            throw InstallError::cancelled();
        } catch (const std::exception& error) {
            throw fail(step, "NewAPI 请求失败", std::string(error.what()));
        }
    }
    emit(step, InstallStatus::succeeded, registering ? "账号注册成功" : "账号登录成功");
}

void RealInstallerRun::redeemCode() {
    constexpr auto step = InstallStep::redeemCode;
    // The skip is reported before checkCancel, so a cancelled run still marks this step skipped.
    if (!input_.hasRedeemCode()) {
        emit(step, InstallStatus::skipped, "未填写充值码，已跳过");
        return;
    }
    checkCancel(step);
    emit(step, InstallStatus::running, "正在兑换充值码...");
    try {
        // The code is trimmed before it is sent. The unmodified input stays among the secrets.
        client_->redeem(Unicode::trimWhitespace(*input_.redeemCode));
    } catch (const NewApiError& error) {
        throw fail(step, "兑换充值码失败", error.message());
    } catch (const std::exception& error) {
        throw fail(step, "兑换充值码失败", std::string(error.what()));
    }
    emit(step, InstallStatus::succeeded, "充值码兑换完成");
}

void RealInstallerRun::getOrCreateAPIKey() {
    constexpr auto step = InstallStep::getOrCreateAPIKey;
    checkCancel(step);
    emit(step, InstallStatus::running, "正在获取安装用 API key...");
    std::string key;
    try {
        key = client_->getOrCreateInstallKey();
    } catch (const NewApiError& error) {
        throw fail(step, "获取 API key 失败", error.message());
    } catch (const std::exception& error) {
        throw fail(step, "获取 API key 失败", std::string(error.what()));
    }
    // A key that is blank once trimmed counts as no key.
    const std::string trimmed = Unicode::trimWhitespaceAndNewlines(key);
    if (trimmed.empty()) {
        throw fail(step, "获取 API key 失败", std::string("NewAPI 未返回可用的 API key。"));
    }
    // As in API key mode, the key is stored before the success event, so the masked text is all
    // that is shown.
    useApiKey(withKeyPrefix(trimmed));
    emit(step, InstallStatus::succeeded, "已获取 API key：" + maskedKey());
}

}  // namespace kestrune::detail
