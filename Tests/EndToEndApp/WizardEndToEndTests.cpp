// The real window over the real engine, driven with the keyboard and the mouse the way a person does, on the
// machine of EndToEndMachine: a site folder whose origin is the loopback relay, the fake login shell and
// nvm, the loopback npm registry and the machine's real npm. Only the clipboard and the folder opener are
// recorded instead of reaching the desktop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "App/AppEnvironment.h"
#include "App/AppState.h"
#include "Bridge/QtExecutors.h"
#include "Design/BrandRadio.h"
#include "Design/StatusChip.h"
#include "Design/TextStyles.h"
#include "Diagnostics/DiagnosticsLog.h"
#include "Features/Diagnostics/DiagnosticsView.h"
#include "Features/Root/MainWindow.h"
#include "Features/Root/RootView.h"
#include "Features/Root/StageView.h"
#include "KestruneAppTests/Support/WidgetTesting.h"
#include "Support/BackgroundTasks.h"
#include "Support/EndToEndMachine.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::codexAuthBytes;
using testing::EndToEndMachine;
using testing::folderEntries;
using Lines = std::vector<std::string>;
using Stage = AppState::Stage;

// A whole run under the sanitizers takes tens of seconds; these bounds only catch a run that hangs.
constexpr auto kRunTime = 240s;
// The bound for one relay or support request to show its result on screen; like kRunTime, it only
// catches a hang.
constexpr auto kRequestTime = 60s;

// The outcome message of a fully successful run. The tests also expect it inside the uploaded
// debug report and as the last logged event.
constexpr const char* kCompleted = "一键安装完成，请打开新的终端窗口后即可使用 codex 命令";
// The install screen's message while npm installs the Codex CLI; the cancel test waits for it
// before it clicks cancel.
constexpr const char* kNpmStarted = "正在通过 npm 安装 Codex CLI（无需管理员权限）...";

std::string text(const QString& value) {
    return value.toStdString();
}

// The step status list's chips, one "<step> <chip text>" line per listed step: `rest` for every step that
// `given` does not name.
Lines statuses(const std::vector<std::pair<InstallStep, InstallStatus>>& given, InstallStatus rest) {
    Lines out;
    for (const auto step : installStepAllCases) {
        // The complete step never gets an expected line, so the comparison only holds when the
        // status list shows no chip for it.
        if (step == InstallStep::complete) {
            continue;
        }
        InstallStatus status = rest;
        // When `given` names a step twice, the later pair wins. For example, given {{checkNode,
        // failed}} with rest pending, checkNode gets the failed label and every other listed step
        // gets the pending label.
        for (const auto& [named, namedStatus] : given) {
            status = named == step ? namedStatus : status;
        }
        out.push_back(std::string(rawValue(step)) + " " + text(statusLabel(status)));
    }
    return out;
}

// In a successful run the desktop app step is always expected as skipped, and redeemCode is
// skipped too unless a redeem code was entered.
Lines succeededStatuses(bool redeemed) {
    std::vector<std::pair<InstallStep, InstallStatus>> given = {
        {InstallStep::installCodexDesktop, InstallStatus::skipped}};
    if (!redeemed) {
        given.emplace_back(InstallStep::redeemCode, InstallStatus::skipped);
    }
    return statuses(given, InstallStatus::succeeded);
}

void expectNoSecretIn(const std::string& where, const Lines& secrets) {
    for (const auto& secret : secrets) {
        // An empty secret would be found at position 0 of any text, so it is rejected here rather
        // than showing up as a confusing leak failure.
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(where.find(secret), std::string::npos) << secret << " in " << where;
    }
}

// Owns one EndToEndMachine, the site written for it, and the window with its AppState. It also
// keeps what the recorded clipboard and folder opener received.
class WizardEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A machine that cannot host the run skips the test instead of failing it, and the skip
        // message gives the reason.
        if (const auto reason = EndToEndMachine::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        machine = std::make_unique<EndToEndMachine>(*testing::NodeTools::find());
    }

    // Runs even after a skip in SetUp, when every pointer is still empty. The window goes first,
    // then the state. Next, the Qt pool and background tasks are drained so no worker still uses
    // the relay, registry or temporary home. Only then is the machine destroyed.
    void TearDown() override {
        window.reset();
        state.reset();  // tells a run still going to stop
        QThreadPool::globalInstance()->waitForDone();
        BackgroundTasks::joinAll();
        machine.reset();
    }

    // Writes the site folder and opens the window over engines built from this machine, started the way
    // the program starts.
    void open(std::vector<NpmRegistry> registries = {}) {
        EndToEndMachine& m = *machine;
        site.id = "e2e";
        site.displayName = "E2E";
        site.appName = "Kestrune E2E";
        site.windowTitle = "Kestrune E2E";
        site.headerTitle = "Kestrune E2E";
        site.subtitle = "127.0.0.1 客户端初始化向导";
        site.bundleIdentifier = "test.e2e.kestrune";
        // The origin, key and key id come from the loopback relay, so every account and installer
        // request of the wizard goes to that relay.
        site.apiOrigin = m.relay.origin();
        site.installerRiskPublicKeyBase64 = m.relay.publicKeyBase64();
        site.installerRiskPublicKeyId = m.relay.keyId();
        site.installerVersion = "2.1";
        // Together with the template, this forms the site folder that makeEnvironment reads back;
        // the assertion below requires that reading it back gives `site` unchanged.
        m.temp.write("site/site.json", PythonJSON::dumpsSortedIndent2(site.toJSON()));
        templateText = m.templateText(site.id);
        m.temp.write("site/template.toml", templateText);

        AppContext context;
        context.environment = m.environment();
        context.homeDirectory = m.machine.home();
        context.siteDirectory = m.temp.file("site");
        context.nodeInstallerSettings = m.nodeSettings;
        // An empty list means the machine's own loopback registry under the name "fixture"; the
        // cancel test passes its own list instead.
        context.npmRegistries = registries.empty() ? std::vector<NpmRegistry>{{"fixture", m.registry.url()}}
                                                   : std::move(registries);
        context.npmPublicRegistry = m.registry.url();
        const auto engine =
            AppEnvironment::makeEngineConfiguration(site, context.homeDirectory, context.siteDirectory);
        const std::string supportDirectory = m.machine.home() + "/.local/share";
        // Every path the run may write must lie inside the machine's temporary folder: HOME, the
        // shell, the home and site folders, the Codex config, auth and template paths, and the
        // support folder.
        for (const std::string& path :
             {context.environment.at("HOME"), context.environment.at("SHELL"), context.homeDirectory,
              *context.siteDirectory, engine.codexConfigPath, engine.authJSONPath,
              engine.templateTOMLPath.value_or(""), supportDirectory}) {
            m.temp.expectInside(path);
        }

        const AppEnvironment environment =
            AppEnvironment::makeEnvironment(context.siteDirectory, [context] { return context; });
        ASSERT_EQ(environment.runtimeConfig, site);
        AppState::Seams seams = makeQtSeams();
        // The account screen's requests go out with the machine's environment, as the engine's do.
        seams.makeClient = [env = context.environment](const RuntimeConfig& config) {
            return AppEnvironment::makeAccountClient(config, env);
        };
        seams.copyToClipboard = [this](const std::string& copied) { clipboard.push_back(copied); };
        seams.openFolder = [this](const std::string& path) {
            opened.push_back(path);
            // Reporting success lets the support status show the opened path, which the pasted-key
            // test compares with what was recorded.
            return true;
        };
        seams.supportDirectory = supportDirectory;
        state = AppState::make(environment, std::move(seams));
        window = std::make_unique<MainWindow>(state);
        // The window must be shown and active before any QTest click or key press can reach its
        // widgets.
        ASSERT_TRUE(testing::showActive(*window));
        window->resolveRuntimeConfig([context] { return AppEnvironment::resolveRuntimeConfig(context); });
    }

    // The widget of that name once a person can see it (a new screen is laid out on a later turn of the
    // event loop); throws when it does not appear, which fails the test.
    template <typename T = QWidget>
    T* shown(const char* name) {
        T* found = nullptr;
        waitFor(
            [&] {
                for (T* widget : window->findChildren<T*>(QString::fromUtf8(name))) {
                    // Several widgets may share a name; the first one that is visible and has a
                    // non-empty rect is taken.
                    if (widget->isVisible() && !widget->rect().isEmpty()) {
                        found = widget;
                        return true;
                    }
                }
                return false;
            },
            5s);
        // The result of waitFor is not used: `found` still being null after 5s is what reports the
        // timeout, and the exception fails the test.
        if (!found) {
            throw std::runtime_error(std::string("no visible widget named ") + name);
        }
        return found;
    }

    // What a person reads in the label of that name: nothing while it is hidden or absent.
    std::string textOf(const char* name) const {
        const auto* label = window->findChild<QLabel*>(QString::fromUtf8(name));
        // A hidden label reads as empty, so a wait on a label's text ends only once that label is
        // shown with text in it.
        return label && label->isVisible() ? text(label->text()) : std::string();
    }

    void click(const char* name) { QTest::mouseClick(shown(name), Qt::LeftButton); }

    // Clicks into the field and types, replacing what it held.
    void type(const char* name, const QString& typed) {
        auto* field = shown<QLineEdit>(name);
        QTest::mouseClick(field, Qt::LeftButton);
        // Ctrl+A selects the whole field so the typed text replaces it; the retry test relies on
        // this to overwrite the kept wrong password.
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, typed);
    }

    void pressReturn() {
        QWidget* focused = QApplication::focusWidget();
        // After type(), the focus is on the field just filled, so Return submits from there; with
        // no focused widget the key goes to the window.
        QTest::keyClick(focused ? focused : window.get(), Qt::Key_Return);
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
        // qWaitFor keeps the event loop turning until the condition holds or the limit passes; the
        // limit becomes int milliseconds, so 240s is 240000.
        return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
    }

    bool waitForStage(Stage stage, std::chrono::milliseconds limit = kRunTime) {
        // A new screen's widgets appear on the next turn of the event loop.
        return waitFor(
            [&] {
                const RootView* root = window->root();
                // The stage view must exist and be visible, not only the stage number.
                return root->shownStage() == stage && root->stageView() && root->stageView()->isVisible();
            },
            limit);
    }

    void toAccountScreenInMode(const char* modeRadio) {
        // An ASSERT failure inside this helper returns only from the helper, so the calling test
        // goes on and then fails at its next wait.
        click("welcomeStartButton");
        ASSERT_TRUE(waitForStage(Stage::account, 5s));
        click(modeRadio);
        ASSERT_TRUE(shown<BrandRadio>(modeRadio)->isSelected());
    }

    Lines shownStatuses() {
        const auto* list = shown<DiagnosticsView>("diagnosticsView");
        Lines out;
        for (const auto step : installStepAllCases) {
            // Only steps with a chip are listed, so a step the view does not show is missing
            // rather than blank.
            if (const StatusChip* chip = list->chip(step)) {
                out.push_back(std::string(rawValue(step)) + " " + text(chip->label()->text()));
            }
        }
        return out;
    }

    void expectSucceeded(bool redeemed) {
        EXPECT_EQ(textOf("outcomeTitle"), "安装完成");
        EXPECT_EQ(textOf("outcomeMessage"), kCompleted);
        // The failedStep widget must exist on the result screen even when the run succeeds,
        // because it is dereferenced without a check; success needs it hidden.
        EXPECT_FALSE(window->findChild<QWidget*>("failedStep")->isVisible());
        EXPECT_EQ(shownStatuses(), succeededStatuses(redeemed));
    }

    void expectCodexFiles(const std::string& key) {
        const std::string authPath = machine->codexFolder() + "/auth.json";
        EXPECT_EQ(FileSystem::readFile(authPath), codexAuthBytes(key));
        // The file-type bits are masked off, so only the mode is compared; missing permissions
        // read as 0 and fail.
        EXPECT_EQ(FileSystem::permissions(authPath).value_or(0) & 0777, 0600u);
        EXPECT_EQ(FileSystem::readFile(machine->codexFolder() + "/config.toml"), templateText);
        // The folder must hold exactly these two files and nothing else.
        EXPECT_EQ(folderEntries(machine->codexFolder()), (Lines{"auth.json", "config.toml"}));
    }

    // The first token of the relay's user-1 with its "sk-" prefix added; the tests also look for
    // the bare form, from substr(3), to stay out of reports.
    std::string accountKey() const { return "sk-" + machine->relay.account("user-1")->tokens.at(0).key; }

    std::unique_ptr<EndToEndMachine> machine;
    RuntimeConfig site;
    std::string templateText;
    Lines clipboard;
    Lines opened;
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
};

TEST_F(WizardEndToEnd, RegisteringWithAnEmailCodeInstallsAndTheDebugReportUploadReachesTheRelay) {
    testing::FakeRelay& relay = machine->relay;
    // With email verification on in the relay's status data, the register form needs a code, which
    // is why the send-code button is used.
    relay.setStatusData(JSONValue::object({{"email_verification", JSONValue::boolean(true)}}));
    relay.addRedeemCode("RC-5521", 500);
    const QString password = QStringLiteral("pw 7731-x");
    open();

    toAccountScreenInMode("modeRegister");
    type("usernameField", "bo");
    type("passwordField", password);
    type("emailField", "bo@example.com");
    click("sendCodeButton");
    ASSERT_TRUE(waitFor([&] { return !textOf("verificationStatus").empty(); }, kRequestTime));
    EXPECT_EQ(textOf("verificationStatus"), "验证码已发送至 bo@example.com，请查收邮件。");
    // The relay keeps the code it sent, so the test reads it from there.
    const auto code = relay.verificationCode("bo@example.com");
    ASSERT_TRUE(code);
    type("verificationCodeField", QString::fromStdString(*code));
    type("redeemCodeField", "RC-5521");
    pressReturn();
    // The run must pass through the install screen within 5s and then reach the result within
    // kRunTime.
    ASSERT_TRUE(waitForStage(Stage::install, 5s));
    ASSERT_TRUE(waitForStage(Stage::result));

    expectSucceeded(true);
    const std::string key = accountKey();
    expectCodexFiles(key);
    // The redeem code's 500 must have been credited to the new account.
    EXPECT_EQ(relay.account("user-1")->quota, 500);

    click("uploadButton");
    ASSERT_TRUE(waitFor([&] { return !textOf("uploadStatus").empty(); }, kRequestTime));
    const auto uploads = relay.requests("/api/installer/debug-report");
    ASSERT_EQ(uploads.size(), 1u);
    const std::string& body = uploads[0].body;
    EXPECT_TRUE(textOf("uploadStatus").starts_with("已上传。请向客服提供：Code DR-"))
        << textOf("uploadStatus");
    // The SHA256 shown must be the hash of the exact body the relay received.
    EXPECT_TRUE(textOf("uploadStatus").ends_with(" / SHA256 " + testing::sha256Hex(body)));
    EXPECT_NE(body.find(kCompleted), std::string::npos) << body;
    // The password, the redeem code, and the key with and without its prefix must all be absent
    // from the uploaded report.
    expectNoSecretIn(body, {password.toStdString(), "RC-5521", key, key.substr(3)});
}

TEST_F(WizardEndToEnd, LoggingInInstallsEverything) {
    machine->relay.addAccount("ann", "secret pw", "ann@example.com");
    open();

    pressReturn();  // the welcome screen's button
    ASSERT_TRUE(waitForStage(Stage::account, 5s));
    click("modeLogin");
    type("usernameField", "ann@example.com");
    type("passwordField", "secret pw");
    pressReturn();
    ASSERT_TRUE(waitForStage(Stage::result));

    // False because no redeem code was entered, so redeemCode is expected as skipped.
    expectSucceeded(false);
    expectCodexFiles(accountKey());
}

TEST_F(WizardEndToEnd, APastedKeyInstallsAndTheSupportActionsKeepItOut) {
    const std::string key = "sk-e2ePaste0123456789";
    // The relay must know the pasted key for the run to accept it.
    machine->relay.addApiKey(key);
    open();

    toAccountScreenInMode("modeApiKey");
    type("apiKeyField", QString::fromStdString(key));
    pressReturn();
    ASSERT_TRUE(waitForStage(Stage::result));

    expectSucceeded(false);
    expectCodexFiles(key);

    click("copyReportButton");
    ASSERT_TRUE(waitFor([&] { return textOf("supportStatus") == "支持报告已复制"; }, kRequestTime));
    ASSERT_EQ(clipboard.size(), 1u);
    const JSONValue report = PythonJSON::parse(clipboard[0]);
    EXPECT_EQ(*report["site_id"]->stringValue(), "e2e");
    EXPECT_EQ(report["result_ok"]->boolValue(), true);
    // The copied support report may carry neither form of the pasted key.
    expectNoSecretIn(clipboard[0], {key, key.substr(3)});

    click("openLogsButton");
    ASSERT_TRUE(
        waitFor([&] { return textOf("supportStatus").starts_with("已打开日志文件夹："); }, kRequestTime));
    ASSERT_EQ(opened.size(), 1u);
    machine->temp.expectInside(opened[0]);
    EXPECT_EQ(textOf("supportStatus"), "已打开日志文件夹：" + opened[0]);
    // Reads the log folder the support action opened. Its report file must equal the copied report
    // plus a newline, and it must hold one event per entry of the state's log, ending with the
    // completion message.
    const DiagnosticsLog logs(opened[0]);
    EXPECT_EQ(FileSystem::readFile(logs.reportPath()), clipboard[0] + "\n");
    const auto events = logs.readEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.size(), state->log().size());
    EXPECT_EQ(events.back().message, kCompleted);
    expectNoSecretIn(FileSystem::readFile(logs.eventsPath()), {key, key.substr(3)});
}

TEST_F(WizardEndToEnd, CancelWhileNpmWaitsShowsTheCancelledStepAndLeavesNoProcess) {
    machine->relay.addAccount("ann", "pw-2");
    // A registry that does not answer keeps npm busy until it is stopped.
    testing::LoopbackServer stalled;
    // Each form of the package path answers 404 only after 120s, far past the stop grace period,
    // so npm is still waiting when cancel is clicked.
    for (const std::string path : {"/@openai%2fcodex", "/@openai%2Fcodex", "/@openai/codex"}) {
        stalled.route("GET", path, testing::LoopbackResponse(404).delayedBy(120s));
    }
    // The stalled registry is listed before the fixture; the wait below confirms that npm actually
    // asked it.
    open({{"stalled", stalled.url("")}, {"fixture", machine->registry.url()}});

    toAccountScreenInMode("modeLogin");
    type("usernameField", "ann");
    type("passwordField", "pw-2");
    pressReturn();
    ASSERT_TRUE(waitFor([&] { return stalled.requests().size() >= 1; }, kRunTime)) << "npm never asked";
    ASSERT_TRUE(waitFor([&] { return textOf("installMessage") == kNpmStarted; }, kRequestTime));
    // Every process of the run mentions the temporary home; npm's does too, so the check below can see it.
    ASSERT_FALSE(testing::processesMentioning(machine->temp.path()).empty());

    const auto clicked = std::chrono::steady_clock::now();
    click("cancelButton");
    // The click is acknowledged before the engine reports anything.
    EXPECT_EQ(textOf("installMessage"), "正在取消...");
    EXPECT_FALSE(shown("cancelButton")->isEnabled());
    // The bound allows the state's grace period for stopping npm plus 5s for the result screen to
    // appear.
    ASSERT_TRUE(waitForStage(Stage::result, AppState::stopGracePeriod + 5s));
    // How long the click takes to reach the result screen with a real npm child: a figure for a person to
    // read (in the test's XML report; meaningful only outside the sanitizer build), never a bound.
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    RecordProperty("cancelToResultMilliseconds", static_cast<int>(took.count()));

    EXPECT_EQ(textOf("outcomeTitle"), "安装未完成");
    EXPECT_EQ(textOf("outcomeMessage"), "已取消");
    // Every step up to the npm check succeeded, with redeem skipped, the CLI step cancelled and
    // the later steps still pending.
    EXPECT_EQ(shownStatuses(), statuses({{InstallStep::loadRemoteConfig, InstallStatus::succeeded},
                                         {InstallStep::checkSystem, InstallStatus::succeeded},
                                         {InstallStep::authenticateAccount, InstallStatus::succeeded},
                                         {InstallStep::redeemCode, InstallStatus::skipped},
                                         {InstallStep::getOrCreateAPIKey, InstallStatus::succeeded},
                                         {InstallStep::checkNode, InstallStatus::succeeded},
                                         {InstallStep::installNode, InstallStatus::succeeded},
                                         {InstallStep::checkNPM, InstallStatus::succeeded},
                                         {InstallStep::installCodexCLI, InstallStatus::cancelled}},
                                        InstallStatus::pending));
    // No package tarball was fetched and no Codex folder was written.
    EXPECT_EQ(machine->registry.downloads("0.2.0"), 0u);
    EXPECT_FALSE(FileSystem::exists(machine->codexFolder()));
    // The earlier check showed that processes mentioning the temporary home existed, so an empty
    // list here means cancelling ended them all.
    const Lines left = testing::processesLeftMentioning(machine->temp.path());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST_F(WizardEndToEnd, AFailedLogInGoesBackToTheKeptFormAndTheNextRunSucceeds) {
    machine->relay.addAccount("ann", "right pw");
    open();

    toAccountScreenInMode("modeLogin");
    type("usernameField", "ann");
    type("passwordField", "wrong pw");
    pressReturn();
    ASSERT_TRUE(waitForStage(Stage::result));

    EXPECT_EQ(textOf("outcomeTitle"), "安装未完成");
    // The failed step is shown with a prefix and the display name of the account step.
    EXPECT_EQ(textOf("failedStep"),
              "失败步骤：" + std::string(displayName(InstallStep::authenticateAccount)));
    EXPECT_EQ(textOf("outcomeMessage"), "NewAPI 请求失败");
    EXPECT_EQ(shownStatuses(), statuses({{InstallStep::loadRemoteConfig, InstallStatus::succeeded},
                                         {InstallStep::checkSystem, InstallStatus::succeeded},
                                         {InstallStep::authenticateAccount, InstallStatus::failed}},
                                        InstallStatus::pending));
    // A failed login writes nothing into the Codex folder.
    EXPECT_FALSE(FileSystem::exists(machine->codexFolder()));

    click("retryButton");
    ASSERT_TRUE(waitForStage(Stage::account, 5s));
    // After the retry, the account screen keeps the login mode and both typed fields, including
    // the wrong password.
    EXPECT_TRUE(shown<BrandRadio>("modeLogin")->isSelected());
    EXPECT_EQ(text(shown<QLineEdit>("usernameField")->text()), "ann");
    EXPECT_EQ(text(shown<QLineEdit>("passwordField")->text()), "wrong pw");
    type("passwordField", "right pw");
    pressReturn();
    ASSERT_TRUE(waitForStage(Stage::result));

    expectSucceeded(false);
    expectCodexFiles(accountKey());
    // One login request per run: the failed one and the successful one.
    EXPECT_EQ(machine->relay.requests("/api/installer/login").size(), 2u);
}

}  // namespace
}  // namespace kestrune
