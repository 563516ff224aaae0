// Writes a PNG of each stage of the wizard at the window's initial size, for a person to look at:
//   kestrune_screens OUTPUT_FOLDER
// The window is the real one, driven through its view model by a test engine whose events come from here.
// Not a test: nothing is checked.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "App/AppState.h"
#include "App/SampleSite.h"
#include "Bridge/AppStateSignals.h"
#include "Design/Theme.h"
#include "Features/Advanced/AdvancedView.h"
#include "Features/Install/DisclosureGroup.h"
#include "Features/Install/InstallProgressView.h"
#include "Features/Root/MainWindow.h"
#include "Features/Root/RootView.h"
#include "KestruneAppModelTests/Support/ManualExecutor.h"
#include "KestruneAppModelTests/Support/PipeEngine.h"
#include "Support/BackgroundTasks.h"

using namespace kestrune;

namespace {

// Fixed timestamp, so every run prints the same event times.
InstallEvent event(InstallStep step, InstallStatus status, std::string message,
                   std::optional<std::string> detail = std::nullopt) {
    return InstallEvent{step,
                        status,
                        std::move(message),
                        std::nullopt,
                        std::move(detail),
                        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
}

// The events of a run up to the Codex CLI install, as the real engine words them.
std::vector<InstallEvent> firstHalf() {
    // Ends with installCodexCLI still running, so the window can be captured mid-install.
    return {
        event(InstallStep::loadRemoteConfig, InstallStatus::running, "正在加载配置"),
        event(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "已加载内置站点配置"),
        event(InstallStep::checkSystem, InstallStatus::running, "正在检查系统环境"),
        event(InstallStep::checkSystem, InstallStatus::succeeded, "系统检查通过"),
        event(InstallStep::authenticateAccount, InstallStatus::running, "正在登录账户"),
        event(InstallStep::authenticateAccount, InstallStatus::succeeded, "登录成功：demo"),
        event(InstallStep::redeemCode, InstallStatus::skipped, "未填写激活码，已跳过"),
        event(InstallStep::getOrCreateAPIKey, InstallStatus::running, "正在获取 API Key"),
        event(InstallStep::getOrCreateAPIKey, InstallStatus::succeeded, "已获取 API Key：sk-[REDACTED]"),
        event(InstallStep::checkNode, InstallStatus::running, "正在检测 Node.js"),
        event(InstallStep::checkNode, InstallStatus::succeeded, "检测到 Node.js v22.11.0"),
        event(InstallStep::installNode, InstallStatus::skipped, "已有可用的 Node.js，跳过安装"),
        event(InstallStep::checkNPM, InstallStatus::running, "正在检测 npm"),
        event(InstallStep::checkNPM, InstallStatus::succeeded, "检测到 npm 10.9.0"),
        event(InstallStep::installCodexCLI, InstallStatus::running,
              "正在安装 Codex CLI（npm registry: npmmirror）", "npm install -g @openai/codex"),
    };
}

// Continues from the running Codex CLI step through to complete.
std::vector<InstallEvent> secondHalf() {
    return {
        event(InstallStep::installCodexCLI, InstallStatus::succeeded, "Codex CLI 安装完成：0.2.0"),
        event(InstallStep::writeAuthJSON, InstallStatus::running, "正在写入 auth.json"),
        event(InstallStep::writeAuthJSON, InstallStatus::succeeded, "auth.json 写入完成"),
        event(InstallStep::writeConfigTOML, InstallStatus::running, "正在写入 config.toml"),
        event(InstallStep::writeConfigTOML, InstallStatus::succeeded, "config.toml 写入完成"),
        event(InstallStep::runDiagnostics, InstallStatus::running, "正在运行诊断"),
        event(InstallStep::runDiagnostics, InstallStatus::succeeded,
              "诊断通过：Codex CLI 可用（codex-cli 0.2.0）"),
        event(InstallStep::installCodexDesktop, InstallStatus::skipped,
              "Linux 暂不提供 Codex Desktop 安装，已跳过"),
        event(InstallStep::complete, InstallStatus::succeeded,
              "一键安装完成，请打开新的终端窗口后即可使用 codex 命令"),
    };
}

// Builds the real window around AppState. The engine factory always hands out the same PipeEngine,
// so each startInstall is fed by this class's sink. ui and engine are initialised by their member
// initialisers before the constructor body captures them.
class Scene {
public:
    Scene() {
        AppEnvironment environment;
        environment.runtimeConfig = sampleZandrel();
        environment.engineFactory = [engine = engine](const RuntimeConfig&) { return engine; };
        AppState::Seams seams;
        seams.ui = ui;
        seams.background = std::make_shared<ThreadBackgroundRunner>();
        seams.copyToClipboard = [](const std::string&) {};
        seams.openFolder = [](const std::string&) { return true; };
        seams.supportDirectory = QDir::temp().filePath("kestrune-screens").toStdString();
        state = AppState::make(environment, std::move(seams));
        window = std::make_unique<MainWindow>(state);
        window->show();
        settle();
    }

    // Five rounds, because the manual executor and the Qt event loop can each queue work for the
    // other.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            ui->drain();
            QApplication::processEvents();
        }
    }

    // Feeds events into the engine, then runs the UI executor until the log has grown by that
    // many. For example, after start (expectedLog_ 0), the 15 events of firstHalf wait for a log
    // size of at least 15.
    void yield(const std::vector<InstallEvent>& events) {
        for (const auto& each : events) {
            engine->sink().yield(each);
        }
        ui->runUntil([&] { return state->log().size() >= expectedLog_ + events.size(); });
        expectedLog_ = state->log().size();
        settle();
    }

    // Finishes the run with or without an error, releases the engine and waits until AppState is
    // no longer running. expectedLog_ resets for the next run.
    void finish(std::optional<InstallError> error = std::nullopt) {
        if (error) {
            engine->sink().finish(*error);
        } else {
            engine->sink().finish();
        }
        engine->release();
        ui->runUntil([&] { return !state->isRunning(); });
        expectedLog_ = 0;
        settle();
    }

    // expectedLog_ resets because a new run is counted from 0.
    void start() {
        state->startInstall();
        expectedLog_ = 0;
        settle();
    }

    // Looks the scroll area up by object name; if none is found, nothing scrolls.
    void scrollResultToEnd() {
        if (auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("resultScroll"))) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
        settle();
    }

    // A null widget grabs the whole window. The result is printed to stdout or stderr.
    bool save(const QString& folder, const QString& name, QWidget* widget = nullptr) {
        settle();
        const QImage image = (widget ? widget : window.get())->grab().toImage();
        const QString path = QDir(folder).filePath(name + ".png");
        const bool saved = image.save(path);
        std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "wrote" : "could not write",
                     qPrintable(path));
        return saved;
    }

    // Declared before state and window, so they exist when the constructor wires them in.
    std::shared_ptr<testing::ManualExecutor> ui = std::make_shared<testing::ManualExecutor>();
    std::shared_ptr<testing::PipeEngine> engine = std::make_shared<testing::PipeEngine>();
    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;

private:
    std::size_t expectedLog_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int status = 0;
    {
        QApplication application(argc, argv);
        Theme::applyTo(application);
        Theme::setAnimationsEnabled(false);
        const QString folder = QString::fromLocal8Bit(argv[1]);
        QDir().mkpath(folder);
        bool ok = true;
        {
            Scene scene;
            AppState& state = *scene.state;
            // ok accumulates with &=, so every screen is still attempted after a failed save.
            ok &= scene.save(folder, "01-welcome");
            state.setStage(AppState::Stage::account);
            state.setUsername("demo");
            state.setPassword("secret");
            state.setEmail("demo@example.com");
            ok &= scene.save(folder, "02-account-register");
            state.setAccountMode(AccountInput::Mode::login);
            ok &= scene.save(folder, "03-account-login");
            state.setAccountMode(AccountInput::Mode::apikey);
            ok &= scene.save(folder, "04-account-apikey");
            // The run below starts in login mode.
            state.setAccountMode(AccountInput::Mode::login);

            scene.start();
            scene.yield(firstHalf());
            // The detail log is expanded only if an install view is found.
            if (auto* install = scene.window->findChild<InstallProgressView*>()) {
                install->detailLog()->setExpanded(true);
            }
            ok &= scene.save(folder, "05-install-running");

            state.setShowAdvanced(true);
            scene.settle();
            // If there is no sheet, no picture is saved for it.
            if (auto* sheet = scene.window->advancedSheet()) {
                ok &= scene.save(folder, "06-advanced-sheet", sheet);
            }
            state.setShowAdvanced(false);

            scene.yield(secondHalf());
            scene.finish();
            ok &= scene.save(folder, "07-result-success");
            scene.scrollResultToEnd();
            ok &= scene.save(folder, "07-result-success-end");

            // After restart the stage is moved back to account before the second run.
            state.restart();
            state.setStage(AppState::Stage::account);
            scene.start();
            auto failing = firstHalf();
            // Keeps the first five events, up to authenticateAccount running, and then appends its
            // failure.
            failing.resize(5);
            failing.push_back(event(InstallStep::authenticateAccount, InstallStatus::failed,
                                    "登录失败：用户名或密码错误", "HTTP 401 from /api/installer/login"));
            scene.yield(failing);
            scene.finish(
                InstallError::stepFailed(InstallStep::authenticateAccount, "登录失败：用户名或密码错误"));
            ok &= scene.save(folder, "08-result-failed-step");
            scene.scrollResultToEnd();
            ok &= scene.save(folder, "08-result-failed-step-end");

            // retryFromAccount prepares the third run, which is cancelled during the Codex CLI
            // install.
            state.retryFromAccount();
            scene.start();
            auto cancelled = firstHalf();
            cancelled.push_back(event(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"));
            scene.yield(cancelled);
            scene.finish(InstallError::cancelled());
            ok &= scene.save(folder, "09-result-cancelled");
        }
        status = ok ? 0 : 1;
    }
    // Runs after QApplication has been destroyed, so any run left behind finishes before the
    // process exits.
    BackgroundTasks::joinAll();
    return status;
}
