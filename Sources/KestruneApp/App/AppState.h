#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "App/AccountForm.h"
#include "App/AppEnvironment.h"
#include "App/Executors.h"
#include "Domain/InstallEvent.h"
#include "Domain/InstallResult.h"
#include "Domain/InstallerDebugReport.h"
#include "Domain/RuntimeConfig.h"
#include "Domain/WallClock.h"
#include "Engine/InstallEventStream.h"
#include "Engine/InstallProgressState.h"
#include "NewAPI/NewApiClient.h"

namespace kestrune {

class RunEventLog;

// The wizard's one view model. Every screen reads its properties and calls its operations; it changes
// only on the UI thread and tells its one listener what changed, after the change. Blocking work runs on
// the background runner; what comes back is applied through the UI executor, and only while the model
// (and, for a run or an upload, that same run or upload) still exists.
class AppState : public std::enable_shared_from_this<AppState> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    enum class Stage { welcome, account, install, result };

    struct VerificationSent {
        std::string text;
        bool operator==(const VerificationSent&) const = default;
    };
    struct VerificationFailed {
        std::string text;
        bool operator==(const VerificationFailed&) const = default;
    };
    struct VerificationIdle {
        bool operator==(const VerificationIdle&) const = default;
    };
    struct VerificationSending {
        bool operator==(const VerificationSending&) const = default;
    };
    using VerificationSendState =
        std::variant<VerificationSent, VerificationFailed, VerificationIdle, VerificationSending>;

    struct DebugUploaded {
        std::string code;
        std::string sha256;
        bool operator==(const DebugUploaded&) const = default;
    };
    struct DebugUploadFailed {
        std::string text;
        bool operator==(const DebugUploadFailed&) const = default;
    };
    struct DebugUploadIdle {
        bool operator==(const DebugUploadIdle&) const = default;
    };
    struct DebugUploading {
        bool operator==(const DebugUploading&) const = default;
    };
    using DebugUploadState = std::variant<DebugUploaded, DebugUploadFailed, DebugUploadIdle, DebugUploading>;

    // The outcome of the last click on a support action.
    struct SupportStatus {
        std::string text;
        bool isError = false;
        bool operator==(const SupportStatus&) const = default;
    };

    // One value per observed property. The log has two: an event added at its end (a console appends the
    // lines it has not shown yet) and a cleared log (a console starts over).
    enum class Change {
        stage,
        account,
        showAdvanced,
        verificationSend,
        debugUpload,
        progress,
        logAppended,
        logReset,
        isRunning,
        result,
        runtimeConfig,
        lingeringRun,
        supportStatus,
        cancelRequested,
    };

    using Listener = std::function<void(Change)>;
    // A fresh account-service client for one request; may throw.
    using ClientMaker = std::function<std::shared_ptr<NewApiClient>(const RuntimeConfig&)>;

    struct Seams {
        std::shared_ptr<UiExecutor> ui;
        std::shared_ptr<BackgroundRunner> background;
        ClientMaker makeClient = defaultClientMaker();
        std::function<void(const std::string&)> copyToClipboard;
        // Shows the folder in the desktop's file manager; false when that could not be started.
        std::function<bool(const std::string& path)> openFolder;
        // The user's support-files folder; read from the process environment when absent.
        std::optional<std::string> supportDirectory;
        std::shared_ptr<const WallClock> clock = std::make_shared<SystemWallClock>();
    };

    // How long a stopped run may take to end on its own before the model lets go of it.
    static constexpr std::chrono::seconds stopGracePeriod{10};
    // The same while npm changes the Codex CLI installation: npm's long grace to undo a half-done change,
    // then the forced kill's wait and the process-table queries around them.
    static constexpr std::chrono::seconds codexChangeStopGracePeriod{45};
    // True while the Codex CLI installer or updater holds the process-wide gate, so npm may be changing its
    // global folder and a stop may take up to codexChangeStopGracePeriod.
    static bool codexChangeUnderway();

    // `ui` and `background` are required. Call on the UI thread.
    static std::shared_ptr<AppState> make(const AppEnvironment& environment, Seams seams);
    AppState(Passkey, const AppEnvironment& environment, Seams seams);
    // Ends a running installation's stream, which stops the run.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Replaces the listener. Never call it from inside a notification.
    void setListener(Listener listener);

    // Observed properties.
    Stage stage() const { return stage_; }
    const AccountForm& account() const { return account_; }
    bool showAdvanced() const { return showAdvanced_; }
    const VerificationSendState& verificationSend() const { return verificationSend_; }
    const DebugUploadState& debugUpload() const { return debugUpload_; }
    const InstallProgressState& progress() const { return progress_; }
    const std::vector<InstallEvent>& log() const { return log_; }
    bool isRunning() const { return isRunning_; }
    const std::optional<InstallResult>& result() const { return result_; }
    const RuntimeConfig& runtimeConfig() const { return runtimeConfig_; }
    // True from the moment a run was let go while its thread still worked (after the grace period of a
    // cancel, or a retry or restart during a run) until that thread has ended; startInstall() refuses
    // meanwhile, so two runs never write the same files.
    bool lingeringRun() const { return lingeringRun_; }
    const std::optional<SupportStatus>& supportStatus() const { return supportStatus_; }
    // True from the moment cancelInstall() asked the running installation to stop until that run has ended
    // (or was let go): the screen shows at once that the click was taken, while the run winds down.
    bool cancelRequested() const { return cancelRequested_; }

    // Finished steps (every status but pending and running) over all steps; 0 without steps.
    double completionFraction() const;
    // The logs folder the support actions use: the last run's, else the one of the current configuration.
    std::string logsDirectory() const;

    // What the screens set directly. Each tells the listener only when the value changes.
    // Only the moves between welcome and account; every other stage change is an operation's.
    void setStage(Stage stage);
    void setAccountMode(AccountInput::Mode mode);
    void setUsername(std::string value);
    void setEmail(std::string value);
    void setPassword(std::string value);
    void setVerificationCode(std::string value);
    void setRedeemCode(std::string value);
    void setApiKey(std::string value);
    void setShowAdvanced(bool value);
    // The start-up task's configuration; a run already started keeps the one it started with.
    void setRuntimeConfig(RuntimeConfig config);

    // Operations. None throws; failures become state.
    void startInstall();
    // Asks the engine to stop and keeps applying its events until the stream ends; after the grace
    // period the model stops listening and shows the steps still running as cancelled.
    void cancelInstall();
    void retryFromAccount();
    void restart();
    void requestVerificationCode();
    void uploadDebugReport();
    // Puts the same redacted report the upload would send on the clipboard (sorted keys, two-space indent).
    void copySupportReport();
    // Writes the redacted report into the logs folder and shows that folder.
    void openLogsFolder();

    // The machine's and the site's facts for the debug report.
    static InstallerDebugReportMetadata debugReportMetadata(const RuntimeConfig& config);
    // AppEnvironment::makeAccountClient with the process environment read at each call and no diagnostics
    // sink.
    static ClientMaker defaultClientMaker();

private:
    struct Run;
    struct ReportInputs;

    void changed(Change change);
    void setAccountField(std::string AccountForm::*field, std::string value);
    void resetRun(Stage stage);
    void resetDebugUpload();
    void clearSupportStatus();

    void drainRun(std::uint64_t generation);
    bool drainAvailable(std::uint64_t generation, std::size_t limit);
    void applyEvent(InstallEvent event);
    void cutRun(std::uint64_t generation);
    void finishRun();
    void letGoOfRun();
    void runReleased(std::uint64_t generation);
    void clearCancelRequest();

    ReportInputs reportInputs() const;
    static InstallerDebugReport buildReport(const ReportInputs& inputs);
    void setSupportStatus(std::uint64_t generation, SupportStatus status);

    template <typename Work>
    bool runInBackground(Work work);

    std::shared_ptr<UiExecutor> ui_;
    std::shared_ptr<BackgroundRunner> background_;
    ClientMaker makeClient_;
    std::function<void(const std::string&)> copyToClipboard_;
    std::function<bool(const std::string&)> openFolder_;
    std::string supportDirectory_;
    std::shared_ptr<const WallClock> clock_;
    EngineFactory engineFactory_;
    std::shared_ptr<SerialJobs> files_;
    Listener listener_;

    Stage stage_ = Stage::welcome;
    AccountForm account_;
    bool showAdvanced_ = false;
    VerificationSendState verificationSend_ = VerificationIdle{};
    DebugUploadState debugUpload_ = DebugUploadIdle{};
    InstallProgressState progress_;
    std::vector<InstallEvent> log_;
    bool isRunning_ = false;
    std::optional<InstallResult> result_;
    RuntimeConfig runtimeConfig_;
    bool lingeringRun_ = false;
    std::optional<SupportStatus> supportStatus_;
    bool cancelRequested_ = false;

    std::unique_ptr<Run> run_;
    std::shared_ptr<RunEventLog> lastRunLog_;
    // Completions carry the generation they were started in; an older one is dropped.
    std::uint64_t runGeneration_ = 0;
    std::uint64_t lingeringGeneration_ = 0;
    std::uint64_t uploadGeneration_ = 0;
    std::uint64_t supportGeneration_ = 0;
};

}  // namespace kestrune
