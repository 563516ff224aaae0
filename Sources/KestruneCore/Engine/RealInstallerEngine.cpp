/*
 * Starts each installation as a RealInstallerRun driven on a background task and returns that
 * run's event stream at once. drive calls the steps in a fixed order, and every step reports
 * through emit, which redacts the known secrets and stamps the time from the shared clock. fail
 * reports a failed event and returns the InstallError for the caller to throw. checkCancel reports
 * a cancelled event before throwing. The file also parses the major number from a version text.
 */
#include "Engine/RealInstallerEngine.h"

#include <charconv>
#include <exception>
#include <utility>

#include "Engine/RealInstallerRun.h"
#include "NewAPI/NewApiRedaction.h"
#include "Support/Cancellation.h"

namespace kestrune {

namespace {
constexpr std::string_view kCancelled = "已取消";
constexpr std::string_view kUnexpectedFailure = "安装意外中止";
}  // namespace

RealInstallerEngine::RealInstallerEngine(
    RealInstallerEngineConfiguration configuration, NewApiClientMaker clientFactory,
    std::shared_ptr<NodeInstalling> nodeInstaller, std::shared_ptr<CodexInstalling> codexInstaller,
    std::shared_ptr<CodexUpdating> codexUpdater, std::shared_ptr<CodexConfigStoring> configStore,
    std::shared_ptr<const WallClock> clock, std::optional<RiskDiagnosticsDrain> riskDiagnosticsDrain)
    : collaborators_(std::make_shared<const Collaborators>(
          Collaborators{std::move(configuration), std::move(clientFactory), std::move(nodeInstaller),
                        std::move(codexInstaller), std::move(codexUpdater), std::move(configStore),
                        std::move(clock), std::move(riskDiagnosticsDrain)})) {}

InstallEventStream RealInstallerEngine::run(const AccountInput& input) const {
    auto pipe = InstallEventPipe::make();
    runInstallationInBackground(pipe.sink,
                                [collaborators = collaborators_, input](const InstallEventSink& sink) {
                                    detail::RealInstallerRun(collaborators, input, sink).drive();
                                });
    // The local pipe.sink copy is destroyed on return, so the producer is released only when the
    // background task lets go of its copy.
    return std::move(pipe.stream);
}

std::int64_t RealInstallerEngine::major(std::string_view version) {
    // Tracing "v24.0.0": the 'v' is dropped, the first non-empty piece before a dot is "24", and
    // the result is 24.
    if (!version.empty() && version.front() == 'v') {
        version.remove_prefix(1);
    }
    std::string_view piece;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const auto candidate = version.substr(0, dot);
        if (!candidate.empty()) {
            piece = candidate;
            break;
        }
        // Empty pieces are skipped, so ".5" gives 5, while ".." and "" reach the end with no piece
        // and give 0.
        version = dot == std::string_view::npos ? std::string_view{} : version.substr(dot + 1);
    }
    if (piece.empty()) {
        return 0;
    }
    // std::from_chars does not accept a leading '+', so it is stripped here. "+3" gives 3, and
    // "+-3" is refused outright so it does not parse as -3.
    if (piece.front() == '+') {
        piece.remove_prefix(1);
        if (!piece.empty() && piece.front() == '-') {
            return 0;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Only a piece that parses completely is accepted. "24abc" stops at 'a' and gives 0, as does a
    // value out of range for int64.
    return error == std::errc{} && end == piece.data() + piece.size() ? value : 0;
}

namespace detail {

RealInstallerRun::RealInstallerRun(std::shared_ptr<const RealInstallerEngine::Collaborators> collaborators,
                                   AccountInput input, InstallEventSink sink)
    : collaborators_(std::move(collaborators)),
      configuration_(collaborators_->configuration),
      input_(std::move(input)),
      sink_(std::move(sink)),
      // Exactly as entered: a secret is redacted only in the form the user typed it.
      secrets_{input_.password, input_.redeemCode} {}

// The lock pairs with useApiKey's append to secrets_.
std::string RealInstallerRun::redact(std::string_view text) const {
    std::lock_guard lock(secretsMutex_);
    return NewApiRedaction::redactText(text, secrets_);
}

void RealInstallerRun::emit(InstallStep step, InstallStatus status, std::string_view message,
                            const std::optional<std::string>& detail) {
    std::optional<std::string> redactedDetail;
    if (detail) {
        redactedDetail = redact(*detail);
    }
    // The message and the optional detail are both redacted, and every event is stamped with the
    // shared clock's time.
    sink_.yield(InstallEvent{step, status, redact(message), std::nullopt, std::move(redactedDetail),
                             collaborators_->clock->now()});
}

void RealInstallerRun::checkCancel(InstallStep step) {
    if (isCancelled()) {
        // The cancelled event names the step that noticed the stop.
        emit(step, InstallStatus::cancelled, kCancelled);
        throw InstallError::cancelled();
    }
}

InstallError RealInstallerRun::fail(InstallStep step, std::string_view message,
                                    const std::optional<std::string>& detail) {
    emit(step, InstallStatus::failed, message, detail);
    // The error is returned rather than thrown, so callers write `throw fail(...)`. Its message is
    // redacted as well.
    return InstallError::stepFailed(step, redact(message));
}

std::function<void(const std::string&)> RealInstallerRun::progressSink(InstallStep step) {
    // The returned function holds this, so it must not be called after the run is gone.
    return [this, step](const std::string& line) { emit(step, InstallStatus::running, line); };
}

void RealInstallerRun::drive() {
    try {
        loadRemoteConfig();
        checkSystem();
        authenticateAccount();
        checkNode();
        checkNPM();
        installCodexCLI();
        writeAuthJSON();
        writeConfigTOML();
        runDiagnostics();
        finish();
    } catch (const InstallError&) {
        // Errors that have already reported their own closing event pass through unchanged.
        throw;
    } catch (const CancellationError&) {
        // Only a collaborator that breaks its promise gets here; the run still ends with its closing event.
        const auto step = sink_.lastReportedStep().value_or(InstallStep::loadRemoteConfig);
        emit(step, InstallStatus::cancelled, kCancelled);
        throw InstallError::cancelled();
    } catch (const std::exception& error) {
        // A stray std::exception is blamed on the last reported step, or on loadRemoteConfig when
        // none was reported. Anything else reaches runInstallationInBackground's catch-all.
        const auto step = sink_.lastReportedStep().value_or(InstallStep::loadRemoteConfig);
        throw fail(step, kUnexpectedFailure, std::string(error.what()));
    }
}

void RealInstallerRun::loadRemoteConfig() {
    // Reports running and then succeeded, with no work in between.
    checkCancel(InstallStep::loadRemoteConfig);
    emit(InstallStep::loadRemoteConfig, InstallStatus::running, "正在加载远程配置...");
    emit(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "远程配置已就绪");
}

void RealInstallerRun::checkSystem() {
    // Like loadRemoteConfig, this only reports running and then succeeded.
    checkCancel(InstallStep::checkSystem);
    emit(InstallStep::checkSystem, InstallStatus::running, "正在检查系统环境...");
    emit(InstallStep::checkSystem, InstallStatus::succeeded, "系统环境检查完成");
}

}  // namespace detail
}  // namespace kestrune
