/*
 * Supplies test doubles for every collaborator of RealInstallerEngine: the relay API client, the
 * Node installer, the Codex installer and updater, and the config store. Each fake appends a
 * string to one shared CallLog and then returns whatever its std::function hook yields.
 * FakeEngineCollaborators owns one instance of each, all built from the same log, so a test reads
 * a single interleaved sequence of calls across every collaborator. Hooks are read at call time,
 * so a test may swap an on* member before or after makeEngine.
 */
#pragma once
// Scriptable stand-ins for everything the real installer engine calls. Each records the calls it gets;
// each answer is a std::function a test may replace. Defaults describe a machine where everything works.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "Configuration/CodexConfigStoring.h"
#include "Engine/RealInstallerEngine.h"
#include "Installers/CodexInstalling.h"
#include "Installers/CodexUpdating.h"
#include "Installers/NodeInstalling.h"
#include "NewAPI/NewApiClientProtocol.h"

namespace kestrune::testing {

// A thread-safe list of call names, in order.
class CallLog {
public:
    // Appends under the lock, so fakes called from different threads never interleave inside the
    // vector; the order is the order in which callers took the lock.
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so a test can inspect it while other threads keep
    // appending.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Most methods log their name and, after a colon, their arguments joined by '|'. getTokenKey and
// createInstallToken log only their names. listTokens, getTokenKey and createInstallToken have no
// hook and always answer empty.
class FakeNewApiClient final : public NewApiClientProtocol {
public:
    explicit FakeNewApiClient(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    // Logs before invoking the answer, so a call whose hook throws still appears in the log; the
    // return type follows the hook's, so one helper serves every method.
    template <typename F>
    std::invoke_result_t<F> record(std::string call, const F& answer) {
        log_->add(std::move(call));
        return answer();
    }

    std::function<NewApiStatus()> onStatus = [] { return NewApiStatus{}; };
    // Register and login default to the same session, so a test that only cares about the flow
    // need not replace either hook.
    std::function<NewApiSession()> onRegister = [] { return NewApiSession{"1", "user", std::nullopt}; };
    std::function<NewApiSession()> onLogin = [] { return NewApiSession{"1", "user", std::nullopt}; };
    std::function<std::optional<std::int64_t>()> onRedeem = [] { return std::optional<std::int64_t>(100); };
    std::function<std::string()> onInstallKey = [] { return std::string("sk-installkey123"); };
    std::function<ApiKeyModelsValidation()> onValidate = [] {
        return ApiKeyModelsValidation{true, 1, "gpt-4o"};
    };
    std::function<FingerprintUploadResult()> onFingerprint = [] {
        return FingerprintUploadResult::uploaded();
    };

    NewApiStatus status() override { return record("status", onStatus); }
    // Has no hook: it only records the address, so it can never fail unless the log itself throws.
    void sendVerificationEmail(const std::string& email) override {
        log_->add("sendVerificationEmail:" + email);
    }
    NewApiSession registerAccount(const std::string& username, const std::string& password,
                                  const std::string& email, const std::string& verificationCode) override {
        return record("register:" + username + "|" + password + "|" + email + "|" + verificationCode,
                      onRegister);
    }
    NewApiSession login(const std::string& username, const std::string& password) override {
        return record("login:" + username + "|" + password, onLogin);
    }
    std::optional<std::int64_t> redeem(const std::string& code) override {
        return record("redeem:" + code, onRedeem);
    }
    std::vector<TokenSummary> listTokens() override {
        return record("listTokens", [] { return std::vector<TokenSummary>{}; });
    }
    std::string getTokenKey(std::int64_t) override {
        return record("getTokenKey", [] { return std::string(); });
    }
    std::optional<TokenSummary> createInstallToken(const std::string&) override {
        return record("createInstallToken", [] { return std::optional<TokenSummary>(); });
    }
    std::string getOrCreateInstallKey() override { return record("getOrCreateInstallKey", onInstallKey); }
    ApiKeyModelsValidation validateApiKey(const std::string& apiKey) override {
        return record("validateApiKey:" + apiKey, onValidate);
    }
    // Declared noexcept, so an onFingerprint that throws ends the program through std::terminate
    // instead of reaching the engine.
    FingerprintUploadResult uploadFingerprint(const std::string& apiKey) noexcept override {
        log_->add("uploadFingerprint:" + apiKey);
        return onFingerprint();
    }

private:
    std::shared_ptr<CallLog> log_;
};

// The defaults report a Node runtime and npm already present under one fixed nvm path, with global
// installs allowed. Each method logs its name before answering.
class FakeNodeInstaller final : public NodeInstalling {
public:
    explicit FakeNodeInstaller(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    // Builds a runtime at the fixed node and npm paths; a test passes another version, such as an
    // older one, to change only what the probe reports.
    static SystemNodeRuntime runtime(std::string version = "v24.0.0") {
        return SystemNodeRuntime{"/home/u/.nvm/bin/node", "/home/u/.nvm/bin/npm", std::move(version)};
    }

    std::function<std::optional<SystemNodeRuntime>()> onProbeNode = [] { return std::optional(runtime()); };
    std::function<std::optional<std::string>()> onProbeNpm = [] {
        return std::optional<std::string>("11.0.0");
    };
    std::function<bool()> onCanInstall = [] { return true; };
    // The hook receives the engine's progress callback, so a replacement can report progress
    // before returning its outcome.
    std::function<SystemNodeInstallOutcome(const NodeInstallProgress&)> onEnsureNode =
        [](const NodeInstallProgress&) {
            return SystemNodeInstallOutcome{runtime(), false, "nvm", std::nullopt};
        };

    std::optional<SystemNodeRuntime> probeNode() const override {
        log_->add("probeNode");
        return onProbeNode();
    }
    std::optional<std::string> probeNpm(const SystemNodeRuntime&) const override {
        log_->add("probeNpm");
        return onProbeNpm();
    }
    bool canInstallGlobalPackages(const SystemNodeRuntime&) const override {
        log_->add("canInstallGlobalPackages");
        return onCanInstall();
    }
    SystemNodeInstallOutcome ensureNode(const std::string& version, int requiredMajor,
                                        const NodeInstallProgress& progress) const override {
        // The version and required major are joined by '|': for example, version "v24.0.0" with
        // required major 20 logs "ensureNode:v24.0.0|20".
        log_->add("ensureNode:" + version + "|" + std::to_string(requiredMajor));
        return onEnsureNode(progress);
    }
    void ensureLoginProfileSourcesNvm() const override { log_->add("ensureLoginProfileSourcesNvm"); }

private:
    std::shared_ptr<CallLog> log_;
};

// The default probe reports codex at a fixed path; installCodex ignores its runtime and optional
// arguments and hands only the progress callback to onInstall.
class FakeCodexInstaller final : public CodexInstalling {
public:
    explicit FakeCodexInstaller(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    std::function<std::optional<CodexProbe>()> onProbe = [] {
        return std::optional(CodexProbe{"/home/u/.nvm/bin/codex", "codex-cli 0.5.0"});
    };
    std::function<SystemCodexInstallOutcome(const CodexProgress&)> onInstall = [](const CodexProgress&) {
        return SystemCodexInstallOutcome{"/home/u/.nvm/bin/codex", "codex-cli 0.5.0", "npm", std::nullopt};
    };

    std::optional<CodexProbe> probeCodex() const override {
        log_->add("probeCodex");
        return onProbe();
    }
    // Has no hook of its own: it derives the version from onProbe, so replacing onProbe changes
    // both probes. A missing probe gives nullopt. It logs only "probeCodexVersion", not
    // "probeCodex".
    std::optional<std::string> probeCodexVersion() const override {
        log_->add("probeCodexVersion");
        const auto probe = onProbe();
        return probe ? std::optional(probe->version) : std::nullopt;
    }
    // An empty optional by default, meaning the probe reports nothing.
    std::function<std::optional<std::string>()> onRefusal = [] { return std::optional<std::string>(); };
    std::optional<std::string> probeCodexConfigurationRefusal() const override {
        log_->add("probeCodexConfigurationRefusal");
        return onRefusal();
    }
    SystemCodexInstallOutcome installCodex(const SystemNodeRuntime&, const std::optional<std::string>&,
                                           const CodexProgress& progress) const override {
        log_->add("installCodex");
        return onInstall(progress);
    }

private:
    std::shared_ptr<CallLog> log_;
};

class FakeCodexUpdater final : public CodexUpdating {
public:
    explicit FakeCodexUpdater(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    // The default answers ok with fixed status and detail texts and never uses the recheck or
    // progress callbacks it is handed.
    std::function<SystemCodexUpdateOutcome(const CodexRecheck&, const CodexProgress&)> onUpdate =
        [](const CodexRecheck&, const CodexProgress&) {
            SystemCodexUpdateOutcome outcome;
            outcome.ok = true;
            outcome.statusText = "已是最新";
            outcome.detailText = "Codex CLI 已是最新版本";
            return outcome;
        };

    SystemCodexUpdateOutcome updateCodexIfNeeded(const SystemNodeRuntime&,
                                                 const std::string& installedVersionOutput,
                                                 const CodexRecheck& recheck,
                                                 const CodexProgress& progress) const override {
        // Logs the installed version output the engine passes in, so a test can check which probe
        // output reached the updater.
        log_->add("updateCodexIfNeeded:" + installedVersionOutput);
        return onUpdate(recheck, progress);
    }

private:
    std::shared_ptr<CallLog> log_;
};

class FakeConfigStore final : public CodexConfigStoring {
public:
    explicit FakeConfigStore(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

    // Both reconcile hooks default to ok results whose status strings name a written file; the log
    // records each argument.
    std::function<ReconcileAuthResult()> onAuth = [] {
        return ReconcileAuthResult{true, true, "missing_written", "", {}, {}};
    };
    std::function<ReconcileConfigResult()> onConfig = [] {
        return ReconcileConfigResult{true, true, "missing_template_written", "", {}, {}, {}};
    };

    ReconcileAuthResult reconcileAuth(const std::string& apiKey, const std::string& authPath) const override {
        log_->add("reconcileAuth:" + apiKey + "|" + authPath);
        return onAuth();
    }
    ReconcileConfigResult reconcileConfig(const std::string& targetBaseURL, const std::string& configPath,
                                          const std::optional<std::string>& templatePath) const override {
        log_->add("reconcileConfig:" + targetBaseURL + "|" + configPath + "|" +
                  templatePath.value_or("<none>"));
        return onConfig();
    }

private:
    std::shared_ptr<CallLog> log_;
};

// Everything a real engine needs, all fake, sharing one call log.
struct FakeEngineCollaborators {
    // Members initialise in declaration order, so the log must stay declared first; every fake
    // below copies this pointer, and a log moved below them would hand them a null pointer.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<FakeNewApiClient> client = std::make_shared<FakeNewApiClient>(log);
    std::shared_ptr<FakeNodeInstaller> node = std::make_shared<FakeNodeInstaller>(log);
    std::shared_ptr<FakeCodexInstaller> codex = std::make_shared<FakeCodexInstaller>(log);
    std::shared_ptr<FakeCodexUpdater> updater = std::make_shared<FakeCodexUpdater>(log);
    std::shared_ptr<FakeConfigStore> store = std::make_shared<FakeConfigStore>(log);
    // Empty by default, in which case makeEngine supplies a factory returning the shared client. A
    // test sets it to hand out different clients per origin.
    std::function<std::shared_ptr<NewApiClientProtocol>(const std::string&)> clientFactory;
    std::optional<RiskDiagnosticsDrain> drain;

    // The default configuration for makeEngine: literal relay URLs, file paths under /h and /app,
    // a Node version and a required major that matches it. Tests pass a modified copy to change
    // one field.
    static RealInstallerEngineConfiguration configuration() {
        return RealInstallerEngineConfiguration{"https://relay.test",
                                                "https://relay.test/v1",
                                                "/h/.codex/config.toml",
                                                "/h/.codex/auth.json",
                                                "/app/site/template.toml",
                                                "v24.0.0",
                                                20};
    }

    RealInstallerEngine makeEngine(std::shared_ptr<const WallClock> clock,
                                   RealInstallerEngineConfiguration config = configuration()) {
        // The default factory captures this, so this object must outlive the engine. It logs
        // "makeClient:<origin>" and returns the same client for every origin, so every client call
        // lands in one log and uses one set of hooks.
        auto factory = clientFactory ? clientFactory : [this](const std::string& origin) {
            log->add("makeClient:" + origin);
            return std::static_pointer_cast<NewApiClientProtocol>(client);
        };
        // Hands over the same shared objects the test holds, so later hook replacements reach the
        // engine.
        return RealInstallerEngine(std::move(config), factory, node, codex, updater, store, std::move(clock),
                                   drain);
    }
};

}  // namespace kestrune::testing
