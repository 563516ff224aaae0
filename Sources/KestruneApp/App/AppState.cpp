/*
 * Holds the installer window's state on the UI thread and announces each change to one listener as
 * a Change tag. startInstall gets an event stream from a fresh engine. The stream's notify, on the
 * engine's thread, posts drain tasks that apply events to the progress and log in batches.
 * cancelInstall asks the engine to stop and cuts the run after a grace period. Verification
 * emails, debug uploads and support reports run on the background runner and post their outcome
 * back through weak pointers. Generation counters let resets discard replies that arrive late.
 * File writes go through one serial queue, so report writing follows the run's log appends.
 */
#include "App/AppState.h"

#include <atomic>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "App/SupportFolders.h"
#include "Diagnostics/InstallerDebugReportBuilder.h"
#include "Installers/CodexMutationGate.h"
#include "Installers/CommandRunner.h"
#include "NewAPI/NewApiError.h"
#include "NewAPI/NewApiRedaction.h"
#include "Platform/DeviceFacts.h"
#include "Support/ProcessEnvironment.h"
#include "Support/PythonJSON.h"
#include "Support/Unicode.h"
#include "Support/UserAgent.h"

namespace kestrune {

namespace {

constexpr std::string_view kBlankEmail = "请先填写邮箱地址。";
// The sent notice is kSentPrefix, then the trimmed address, then kSentSuffix.
constexpr std::string_view kSentPrefix = "验证码已发送至 ";
constexpr std::string_view kSentSuffix = "，请查收邮件。";
// The engine's own text for a step it stopped.
constexpr std::string_view kCancelled = "已取消";
constexpr std::string_view kReportCopied = "支持报告已复制";
constexpr std::string_view kReportNotBuilt = "支持报告生成失败：";
constexpr std::string_view kClipboardUnavailable = "无法访问剪贴板";
constexpr std::string_view kFolderOpened = "已打开日志文件夹：";
constexpr std::string_view kFolderNotOpened = "无法打开日志文件夹：";
constexpr std::string_view kReportNotWritten = "诊断报告写入失败：";
constexpr std::string_view kEventsNotWritten = "部分安装记录未能写入日志：";
constexpr std::string_view kUnknownError = "未知错误";
constexpr std::string_view kNoClient = "无法创建账户服务客户端";

// Events applied per UI-thread task, so a burst of events leaves the window room to paint.
constexpr std::size_t kEventsPerDrain = 256;

using Secrets = std::vector<std::optional<std::string>>;

// A progress state over every case of installStepAllCases, in that order; used at start and at
// every reset.
InstallProgressState freshProgress() {
    return InstallProgressState(
        std::vector<InstallStep>(installStepAllCases.begin(), installStepAllCases.end()));
}

// Called inside a catch block. The client's errors are already redacted; anything else may quote what
// the request carried.
std::string failureText(const Secrets& secrets) {
    // A bare rethrow of the exception being handled; called outside a catch block, this would end
    // the program through std::terminate.
    try {
        throw;
    } catch (const NewApiError& error) {
        return error.message();
    } catch (const std::exception& error) {
        // Other exceptions' text is passed through redaction with the secrets captured by the
        // caller.
        return NewApiRedaction::redactText(error.what(), secrets);
    } catch (...) {
        return std::string(kUnknownError);
    }
}

template <typename Alternative, typename Variant>
bool holds(const Variant& value) {
    return std::holds_alternative<Alternative>(value);
}

}  // namespace

// One installation in flight; the generation ties every posted drain, cut or release callback to
// this run only.
struct AppState::Run {
    std::uint64_t generation = 0;
    InstallEventStream stream;
    std::shared_ptr<RunEventLog> eventLog;
    // Set while a drain is posted and not yet begun, so a burst of events posts one task.
    std::shared_ptr<std::atomic<bool>> drainPosted = std::make_shared<std::atomic<bool>>(false);
    // Makes cancelInstall act once per run.
    bool stopRequested = false;
};

// A copy of everything a report needs, taken on the UI thread so background work never reads
// AppState's members.
struct AppState::ReportInputs {
    RuntimeConfig config;
    std::optional<InstallResult> result;
    std::vector<InstallEvent> log;
    std::optional<std::string> apiKey;
    Secrets secrets;
};

// Returns a shared_ptr, because every asynchronous callback reaches the state through
// weak_from_this.
std::shared_ptr<AppState> AppState::make(const AppEnvironment& environment, Seams seams) {
    return std::make_shared<AppState>(Passkey(), environment, std::move(seams));
}

AppState::AppState(Passkey, const AppEnvironment& environment, Seams seams)
    : ui_(std::move(seams.ui)),
      background_(std::move(seams.background)),
      makeClient_(std::move(seams.makeClient)),
      copyToClipboard_(std::move(seams.copyToClipboard)),
      openFolder_(std::move(seams.openFolder)),
      clock_(std::move(seams.clock)),
      engineFactory_(environment.engineFactory),
      progress_(freshProgress()),
      runtimeConfig_(environment.runtimeConfig) {
    // Both executors are required; all asynchronous work depends on them.
    if (!ui_ || !background_) {
        throw std::invalid_argument("AppState needs a UI executor and a background runner");
    }
    // A serial queue over the background runner; every log and report write for this state goes
    // through it, in order.
    files_ = std::make_shared<SerialJobs>(background_);
    supportDirectory_ = seams.supportDirectory
                            ? *seams.supportDirectory
                            : SupportFolders::supportDirectory(ProcessEnvironment::snapshot());
    if (!makeClient_) {
        // Without a seam, clients are made by AppEnvironment::makeAccountClient.
        makeClient_ = defaultClientMaker();
    }
    if (!clock_) {
        clock_ = std::make_shared<SystemWallClock>();
    }
}

AppState::~AppState() = default;

void AppState::setListener(Listener listener) {
    listener_ = std::move(listener);
}

void AppState::changed(Change change) {
    // With no listener set, changes are simply not announced.
    if (listener_) {
        listener_(change);
    }
}

double AppState::completionFraction() const {
    if (progress_.steps.empty()) {
        return 0;
    }
    std::size_t finished = 0;
    for (const auto step : progress_.steps) {
        const auto status = progress_.status(step);
        // Counts any status other than pending or running as finished: with 4 steps, one
        // succeeded, one running and two pending, the fraction is 1/4 = 0.25.
        if (status != InstallStatus::pending && status != InstallStatus::running) {
            ++finished;
        }
    }
    return static_cast<double>(finished) / static_cast<double>(progress_.steps.size());
}

std::string AppState::logsDirectory() const {
    // After a run, its log's own directory is used, even if the app name changed since.
    if (lastRunLog_) {
        return lastRunLog_->log().directory();
    }
    return SupportFolders::logsDirectory(supportDirectory_, runtimeConfig_.appName);
}

// ---- what the screens set ------------------------------------------------------------------------------

void AppState::setStage(Stage stage) {
    // Screens may only move between welcome and account; install and result are entered only
    // through the run methods, so setStage(welcome) from result is ignored and restart is needed.
    const auto free = [](Stage s) { return s == Stage::welcome || s == Stage::account; };
    if (stage == stage_ || !free(stage) || !free(stage_)) {
        return;
    }
    stage_ = stage;
    changed(Change::stage);
}

void AppState::setAccountMode(AccountInput::Mode mode) {
    if (account_.mode == mode) {
        return;
    }
    account_.mode = mode;
    changed(Change::account);
}

void AppState::setAccountField(std::string AccountForm::*field, std::string value) {
    // The member pointer picks which form text to set; an equal value announces nothing.
    if (account_.*field == value) {
        return;
    }
    account_.*field = std::move(value);
    changed(Change::account);
}

void AppState::setUsername(std::string value) {
    setAccountField(&AccountForm::username, std::move(value));
}
void AppState::setEmail(std::string value) {
    setAccountField(&AccountForm::email, std::move(value));
}
void AppState::setPassword(std::string value) {
    setAccountField(&AccountForm::password, std::move(value));
}
void AppState::setVerificationCode(std::string value) {
    setAccountField(&AccountForm::verificationCode, std::move(value));
}
void AppState::setRedeemCode(std::string value) {
    setAccountField(&AccountForm::redeemCode, std::move(value));
}
void AppState::setApiKey(std::string value) {
    setAccountField(&AccountForm::apiKey, std::move(value));
}

void AppState::setShowAdvanced(bool value) {
    if (showAdvanced_ == value) {
        return;
    }
    showAdvanced_ = value;
    changed(Change::showAdvanced);
}

void AppState::setRuntimeConfig(RuntimeConfig config) {
    // An equal configuration announces nothing.
    if (runtimeConfig_ == config) {
        return;
    }
    runtimeConfig_ = std::move(config);
    changed(Change::runtimeConfig);
}

// ---- the installation ------------------------------------------------------------------------------------

void AppState::startInstall() {
    // Refused while a run is active, or while a cut run's producer thread has not yet let go.
    if (isRunning_ || lingeringRun_) {
        return;
    }
    // Each reset is announced right after it happens, so the listener sees a consistent state at
    // every step.
    isRunning_ = true;
    changed(Change::isRunning);
    progress_ = freshProgress();
    changed(Change::progress);
    log_.clear();
    changed(Change::logReset);
    result_.reset();
    changed(Change::result);
    resetDebugUpload();
    clearSupportStatus();
    stage_ = Stage::install;
    changed(Change::stage);

    // Built once from the form before the engine starts; later edits to the form do not reach this
    // run.
    const AccountInput input = account_.makeInput();
    // A fresh generation makes callbacks left from any earlier run compare unequal and do nothing.
    const std::uint64_t generation = ++runGeneration_;
    auto eventLog = std::make_shared<RunEventLog>(
        SupportFolders::logsDirectory(supportDirectory_, runtimeConfig_.appName));
    lastRunLog_ = eventLog;
    // Queued before any event append, so on the serial queue startRun always precedes this run's
    // appends.
    files_->enqueue([eventLog] { eventLog->startRun(); });

    std::optional<InstallEventStream> stream;
    try {
        // Both the factory and run() may throw; either leaves stream empty.
        const auto engine = engineFactory_(runtimeConfig_);
        stream.emplace(engine->run(input));
    } catch (...) {
        // An engine that cannot even start gives the result of no events at all.
    }
    if (!stream) {
        // finishRun turns the untouched fresh progress into the result.
        finishRun();
        return;
    }
    // run_ exists only once a stream was obtained, so the drain and cancel paths can rely on
    // run_->stream.
    run_ = std::make_unique<Run>(Run{generation, std::move(*stream), std::move(eventLog)});

    std::weak_ptr<AppState> weak = weak_from_this();
    auto posted = run_->drainPosted;
    // Holds only a weak pointer, so a drain posted after the state is destroyed does nothing.
    auto drain = [weak, generation] {
        if (auto self = weak.lock()) {
            self->drainRun(generation);
        }
    };
    // Runs on the engine's thread: it only hands the work over.
    run_->stream.setNotify([ui = ui_, posted, drain] {
        // exchange returns the old value, so only the first notify after the flag was cleared
        // posts a drain; later ones are absorbed until that drain begins.
        if (!posted->exchange(true)) {
            ui->post(drain);
        }
    });
}

void AppState::drainRun(std::uint64_t generation) {
    // A drain left from an earlier run, or from after finish or reset, is ignored.
    if (!run_ || run_->generation != generation) {
        return;
    }
    // Cleared before reading, so a notify arriving during this drain posts a fresh task instead of
    // being lost.
    run_->drainPosted->store(false);
    // When the 256-event batch filled up, the rest is handled in a new task, unless a notify
    // already posted one.
    if (drainAvailable(generation, kEventsPerDrain) && !run_->drainPosted->exchange(true)) {
        std::weak_ptr<AppState> weak = weak_from_this();
        ui_->post([weak, generation] {
            if (auto self = weak.lock()) {
                self->drainRun(generation);
            }
        });
    }
}

// Applies what the stream holds now, at most `limit` events, and finishes the run at the stream's end.
// True when the limit cut it short, so more may be waiting.
bool AppState::drainAvailable(std::uint64_t generation, std::size_t limit) {
    for (std::size_t applied = 0; applied < limit; ++applied) {
        std::optional<InstallEvent> event;
        try {
            // tryNext gives nothing when no event is waiting, without that meaning the stream
            // ended.
            event = run_->stream.tryNext();
        } catch (...) {
            // The stream's error is not shown: the result comes from the events alone.
            finishRun();
            return false;
        }
        if (!event) {
            // Empty but not finished: wait for the next notify.
            if (run_->stream.isFinished()) {
                finishRun();
            }
            return false;
        }
        applyEvent(std::move(*event));
        // The listener called from applyEvent may restart or reset the run, so stop once run_ is
        // gone or belongs to another generation.
        if (!run_ || run_->generation != generation) {
            return false;
        }
    }
    // Reached only when the limit was hit; with limit 256 that means 256 events were applied in
    // this call.
    return true;
}

void AppState::applyEvent(InstallEvent event) {
    if (run_ && run_->eventLog) {
        // The event is copied into the job, because it is moved into log_ below.
        files_->enqueue([eventLog = run_->eventLog, event] { eventLog->append(event); });
    }
    progress_.apply(event);
    changed(Change::progress);
    log_.push_back(std::move(event));
    changed(Change::logAppended);
}

// The wait must outlast npm's grace by the runner's own waits, or the model would let go of a run whose npm
// is still undoing its change.
static_assert(AppState::codexChangeStopGracePeriod >=
              std::chrono::duration<double>(CommandRunner::npmGlobalChangeKillGrace) +
                  std::chrono::seconds(10));

bool AppState::codexChangeUnderway() {
    // The gate having an owner means a Codex change, such as npm's, is in progress right now.
    return CodexMutationGate::shared()->owner().has_value();
}

void AppState::cancelInstall() {
    // No run, or a stop already requested, makes a second cancel a no-op.
    if (!run_ || run_->stopRequested) {
        return;
    }
    run_->stopRequested = true;
    cancelRequested_ = true;
    changed(Change::cancelRequested);
    // The engine reports its own stop (the step at hand cancelled, or failed where it defines so), so the
    // stream is read on to its end rather than dropped.
    run_->stream.requestStop();
    std::weak_ptr<AppState> weak = weak_from_this();
    // Read only after the stop: from then on no npm starts, so a gate found free means no npm to wait for.
    ui_->postAfter(codexChangeUnderway() ? codexChangeStopGracePeriod : stopGracePeriod,
                   [weak, generation = run_->generation] {
                       if (auto self = weak.lock()) {
                           self->cutRun(generation);
                       }
                   });
}

// The engine did not end within the grace period: keep what arrived, stop listening, and show what was
// still running as cancelled.
void AppState::cutRun(std::uint64_t generation) {
    // A cut timer from an earlier run, or from a run that already finished, does nothing.
    if (!run_ || run_->generation != generation) {
        return;
    }
    // Everything the engine already delivered is applied first, with no batch limit.
    drainAvailable(generation, std::numeric_limits<std::size_t>::max());
    // That drain may have reached the stream's end and finished the run, leaving nothing to cut.
    if (!run_ || run_->generation != generation) {
        return;
    }
    // The stream is closed before the synthetic events below, so nothing more from the engine is
    // read.
    letGoOfRun();
    // Steps are collected first so that applyEvent, which changes progress_, does not run while
    // progress_.steps is being walked.
    std::vector<InstallStep> stillRunning;
    for (const auto step : progress_.steps) {
        if (progress_.status(step) == InstallStatus::running) {
            stillRunning.push_back(step);
        }
    }
    for (const auto step : stillRunning) {
        applyEvent(InstallEvent{step, InstallStatus::cancelled, std::string(kCancelled), std::nullopt,
                                std::nullopt, clock_->now()});
    }
    finishRun();
}

void AppState::finishRun() {
    // run_ is cleared first, so any drain or cut still posted for this generation finds nothing to
    // act on.
    run_.reset();
    result_ = progress_.makeResult();
    changed(Change::result);
    isRunning_ = false;
    changed(Change::isRunning);
    clearCancelRequest();
    stage_ = Stage::result;
    changed(Change::stage);
}

void AppState::clearCancelRequest() {
    // Announces only an actual change.
    if (cancelRequested_) {
        cancelRequested_ = false;
        changed(Change::cancelRequested);
    }
}

// Ends the stream of a run whose thread may still be working, and refuses new runs until that thread
// has let go.
void AppState::letGoOfRun() {
    run_->stream.cancel();
    // A producer that already let go leaves nothing lingering, and new runs stay allowed.
    if (run_->stream.isProducerReleased()) {
        return;
    }
    const std::uint64_t generation = run_->generation;
    // The lingering flag makes startInstall refuse until runReleased clears it.
    lingeringGeneration_ = generation;
    lingeringRun_ = true;
    changed(Change::lingeringRun);
    std::weak_ptr<AppState> weak = weak_from_this();
    // Called on the producer's thread; it only posts runReleased to the UI thread.
    run_->stream.setOnProducerReleased([ui = ui_, weak, generation] {
        ui->post([weak, generation] {
            if (auto self = weak.lock()) {
                self->runReleased(generation);
            }
        });
    });
}

void AppState::runReleased(std::uint64_t generation) {
    // Only the release of the run that is currently lingering clears the flag.
    if (!lingeringRun_ || lingeringGeneration_ != generation) {
        return;
    }
    lingeringRun_ = false;
    changed(Change::lingeringRun);
}

void AppState::retryFromAccount() {
    resetRun(Stage::account);
}

void AppState::restart() {
    resetRun(Stage::welcome);
}

void AppState::resetRun(Stage stage) {
    // A live run is let go of before being dropped, so its producer still blocks new runs until it
    // releases.
    if (run_) {
        letGoOfRun();
        run_.reset();
    }
    progress_ = freshProgress();
    changed(Change::progress);
    log_.clear();
    changed(Change::logReset);
    result_.reset();
    changed(Change::result);
    resetDebugUpload();
    isRunning_ = false;
    changed(Change::isRunning);
    clearCancelRequest();
    stage_ = stage;
    changed(Change::stage);
}

void AppState::resetDebugUpload() {
    ++uploadGeneration_;  // an upload still in flight belongs to the run being reset
    debugUpload_ = DebugUploadIdle{};
    changed(Change::debugUpload);
}

void AppState::clearSupportStatus() {
    // Bumping the generation makes replies of support actions already in flight find a stale value
    // and do nothing.
    ++supportGeneration_;
    supportStatus_.reset();
    changed(Change::supportStatus);
}

// ---- requests outside a run
// --------------------------------------------------------------------------------

template <typename Work>
bool AppState::runInBackground(Work work) {
    try {
        // A runner that refuses the work by throwing gives false; callers then report the failure
        // themselves.
        background_->run(std::move(work));
        return true;
    } catch (...) {
        return false;
    }
}

void AppState::requestVerificationCode() {
    // A second request while one is being sent is ignored.
    if (holds<VerificationSending>(verificationSend_)) {
        return;
    }
    const std::string address = Unicode::trimWhitespace(account_.email);
    // A blank address fails at once with a message, without making a client.
    if (address.empty()) {
        verificationSend_ = VerificationFailed{std::string(kBlankEmail)};
        changed(Change::verificationSend);
        return;
    }
    verificationSend_ = VerificationSending{};
    changed(Change::verificationSend);

    // The texts the reply's error message must not reveal.
    Secrets secrets = {account_.password, account_.redeemCode, account_.apiKey};
    std::weak_ptr<AppState> weak = weak_from_this();
    auto finish = [weak](VerificationSendState outcome) {
        if (auto self = weak.lock()) {
            self->verificationSend_ = std::move(outcome);
            self->changed(Change::verificationSend);
        }
    };
    const bool started = runInBackground(
        [ui = ui_, makeClient = makeClient_, config = runtimeConfig_, address, secrets, finish] {
            VerificationSendState outcome = VerificationIdle{};
            try {
                const auto client = makeClient(config);
                if (!client) {
                    throw std::runtime_error(std::string(kNoClient));
                }
                client->sendVerificationEmail(address);
                outcome = VerificationSent{std::string(kSentPrefix) + address + std::string(kSentSuffix)};
            } catch (...) {
                outcome = VerificationFailed{failureText(secrets)};
            }
            // The outcome reaches the state only through a UI-thread task.
            ui->post([finish, outcome = std::move(outcome)] { finish(outcome); });
        });
    if (!started) {
        // When the work never started, the failure is applied here on the calling thread.
        finish(VerificationFailed{std::string(kUnknownError)});
    }
}

AppState::ReportInputs AppState::reportInputs() const {
    ReportInputs inputs{runtimeConfig_, result_, log_, std::nullopt, {}};
    // The key counts only in API-key mode and when not blank; it is sent with the upload and added
    // to the secrets.
    if (account_.mode == AccountInput::Mode::apikey && !Unicode::trimWhitespace(account_.apiKey).empty()) {
        inputs.apiKey = account_.apiKey;
    }
    // Password and redeem code are always listed as secrets, whatever the mode.
    inputs.secrets = {account_.password, account_.redeemCode, inputs.apiKey};
    return inputs;
}

InstallerDebugReport AppState::buildReport(const ReportInputs& inputs) {
    std::vector<std::string> messages;
    messages.reserve(inputs.log.size());
    // Each event gives its message plus any non-empty redacted detail: 3 events, one with a
    // detail, make 4 messages.
    for (const auto& event : inputs.log) {
        messages.push_back(event.message);
        if (event.redactedDetail && !event.redactedDetail->empty()) {
            messages.push_back(*event.redactedDetail);
        }
    }
    return InstallerDebugReportBuilder::build(inputs.result, messages, debugReportMetadata(inputs.config), "",
                                              inputs.secrets);
}

void AppState::uploadDebugReport() {
    // A second upload while one is in flight is ignored.
    if (holds<DebugUploading>(debugUpload_)) {
        return;
    }
    debugUpload_ = DebugUploading{};
    changed(Change::debugUpload);

    // finish drops the reply unless this generation is still current; a reset or a newer upload
    // advances it.
    const std::uint64_t generation = ++uploadGeneration_;
    std::weak_ptr<AppState> weak = weak_from_this();
    auto finish = [weak, generation](DebugUploadState outcome) {
        auto self = weak.lock();
        if (!self || self->uploadGeneration_ != generation) {
            return;
        }
        self->debugUpload_ = std::move(outcome);
        self->changed(Change::debugUpload);
    };
    const bool started =
        runInBackground([ui = ui_, makeClient = makeClient_, inputs = reportInputs(), finish] {
            DebugUploadState outcome = DebugUploadIdle{};
            try {
                const InstallerDebugReport report = buildReport(inputs);
                const auto client = makeClient(inputs.config);
                if (!client) {
                    throw std::runtime_error(std::string(kNoClient));
                }
                const DebugReportReceipt receipt = client->uploadDebugReport(report, inputs.apiKey);
                // The reply's code and sha256 become the shown receipt.
                outcome = DebugUploaded{receipt.code, receipt.sha256};
            } catch (...) {
                outcome = DebugUploadFailed{failureText(inputs.secrets)};
            }
            ui->post([finish, outcome = std::move(outcome)] { finish(outcome); });
        });
    if (!started) {
        finish(DebugUploadFailed{std::string(kUnknownError)});
    }
}

// ---- support actions
// ---------------------------------------------------------------------------------------

void AppState::setSupportStatus(std::uint64_t generation, SupportStatus status) {
    // A status from a superseded support action is dropped.
    if (generation != supportGeneration_) {
        return;
    }
    supportStatus_ = std::move(status);
    changed(Change::supportStatus);
}

void AppState::copySupportReport() {
    clearSupportStatus();
    // The generation taken after the clear identifies this action; any later support action
    // supersedes it.
    const std::uint64_t generation = supportGeneration_;
    std::weak_ptr<AppState> weak = weak_from_this();
    auto finish = [weak, generation](std::optional<std::string> text, std::string failure) {
        auto self = weak.lock();
        if (!self || self->supportGeneration_ != generation) {
            return;
        }
        // No text means building or serialising the report failed; the failure text follows the
        // prefix.
        if (!text) {
            self->setSupportStatus(generation, {std::string(kReportNotBuilt) + failure, true});
        } else if (!self->copyToClipboard_) {
            self->setSupportStatus(generation, {std::string(kClipboardUnavailable), true});
        } else {
            // The clipboard is written on the UI thread, inside the posted finish.
            self->copyToClipboard_(*text);
            self->setSupportStatus(generation, {std::string(kReportCopied), false});
        }
    };
    const bool started = runInBackground([ui = ui_, inputs = reportInputs(), finish] {
        std::optional<std::string> text;
        std::string failure;
        try {
            // The report's JSON as text with sorted keys and indent 2, the form that is copied.
            text = PythonJSON::dumpsSortedIndent2(buildReport(inputs).json());
        } catch (...) {
            failure = failureText(inputs.secrets);
        }
        ui->post([finish, text = std::move(text), failure = std::move(failure)] { finish(text, failure); });
    });
    if (!started) {
        // When the work never started, the failure shows at once.
        finish(std::nullopt, std::string(kUnknownError));
    }
}

void AppState::openLogsFolder() {
    clearSupportStatus();
    const std::uint64_t generation = supportGeneration_;
    // Without an earlier run, a log object for the current logs directory is made only to write
    // the report and name the folder there.
    auto runLog = lastRunLog_ ? lastRunLog_ : std::make_shared<RunEventLog>(logsDirectory());
    std::weak_ptr<AppState> weak = weak_from_this();
    auto finish = [weak, generation, folder = runLog->log().directory()](
                      std::optional<std::string> writeFailure, std::optional<std::string> appendFailure) {
        auto self = weak.lock();
        if (!self || self->supportGeneration_ != generation) {
            return;
        }
        // A missing openFolder_ counts as not opened.
        const bool opened = self->openFolder_ && self->openFolder_(folder);
        std::string problems;
        // Problems are joined one per line: a folder that did not open plus a failed report write
        // gives two lines.
        const auto add = [&problems](std::string_view prefix, const std::string& text) {
            problems += problems.empty() ? "" : "\n";
            problems += prefix;
            problems += text;
        };
        if (!opened) {
            add(kFolderNotOpened, folder);
        }
        if (writeFailure) {
            add(kReportNotWritten, *writeFailure);
        }
        if (appendFailure) {
            add(kEventsNotWritten, *appendFailure);
        }
        if (problems.empty()) {
            self->setSupportStatus(generation, {std::string(kFolderOpened) + folder, false});
        } else {
            self->setSupportStatus(generation, {problems, true});
        }
    };
    // Behind the run's own appends, so the failures they met are known here.
    files_->enqueue([ui = ui_, inputs = reportInputs(), runLog, finish] {
        std::optional<std::string> writeFailure;
        try {
            runLog->log().writeReportJSON(buildReport(inputs).json());
        } catch (...) {
            writeFailure = failureText(inputs.secrets);
        }
        // Read on the serial queue, after every append queued before this job, so earlier append
        // failures are known.
        ui->post([finish, writeFailure, appendFailure = runLog->failure()] {
            finish(writeFailure, appendFailure);
        });
    });
}

// ---- the report's facts
// --------------------------------------------------------------------------------------

InstallerDebugReportMetadata AppState::debugReportMetadata(const RuntimeConfig& config) {
    InstallerDebugReportMetadata metadata;
    metadata.platform = std::string(DeviceFacts::osFamily);
    metadata.osVersion = DeviceFacts::operatingSystemVersion();
    metadata.arch = std::string(DeviceFacts::machineArchitecture());
    metadata.appVersion = UserAgent::displayVersion();
    // Without an installer version in the configuration, the app's display version is reported.
    metadata.installerVersion = config.installerVersion.value_or(UserAgent::displayVersion());
    metadata.userAgent = UserAgent::product();
    metadata.siteId = config.id;
    metadata.webuiUrl = config.apiOrigin;
    // Same derivation as the engine's target URL, so the report names the URL the engine used.
    metadata.apiBaseUrl = AppEnvironment::codexBaseURL(config);
    return metadata;
}

AppState::ClientMaker AppState::defaultClientMaker() {
    return [](const RuntimeConfig& config) -> std::shared_ptr<NewApiClient> {
        // Snapshots the process environment at each call and passes no diagnostics sink.
        return AppEnvironment::makeAccountClient(config, ProcessEnvironment::snapshot(), nullptr);
    };
}

}  // namespace kestrune
