// Whole installations with the real engine and every real subsystem, on a machine built inside a temporary
// home: the account service is the loopback relay, nvm and the login shell are the fake machine's, and the
// Codex CLI comes from the loopback npm registry through the machine's real npm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Configuration/CodexConfigStore.h"
#include "Engine/RealInstallerEngine.h"
#include "InstallerRisk/InstallerRiskDiagnosticsRecorder.h"
#include "InstallerRisk/LibsodiumSealedBox.h"
#include "InstallerRisk/SystemInstallerRiskCollector.h"
#include "InstallerRisk/UUIDNonceProvider.h"
#include "Installers/FoundationCommandRunner.h"
#include "Installers/SystemCodexInstaller.h"
#include "Installers/SystemCodexUpdater.h"
#include "Installers/SystemNodeInstaller.h"
#include "NewAPI/NewApiClientFactory.h"
#include "Support/BackgroundTasks.h"
#include "Support/EndToEndMachine.h"
#include "Support/FakeRelay.h"
#include "Support/FileSystem.h"
#include "Support/InstallStreamDrain.h"
#include "Support/JSONValue.h"
#include "Support/LoopbackServer.h"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::codexAuthBytes;
using testing::DrainedStream;
using testing::EndToEndMachine;
using testing::FakeRelay;
using testing::folderEntries;
using testing::LoopbackResponse;
using testing::LoopbackServer;
using testing::NodeTools;
using testing::processesLeftMentioning;
using testing::processesMentioning;
using Lines = std::vector<std::string>;

// 2024-03-05 06:07:08 UTC; the sandbox runs every test with TZ=UTC, which names the backups.
const auto kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5} + 6h + 7min + 8s;
constexpr const char* kStamp = "20240305-060708";

// The exact ~/.zshrc each test expects after installing. The block opens with a newline, and the
// second-run test shows it is still written only once.
const std::string kProfileBlock =
    "\n"
    "# Added by Kestrune (nvm)\n"
    "export NVM_DIR=\"$HOME/.nvm\"\n"
    "[ -s \"$NVM_DIR/nvm.sh\" ] && . \"$NVM_DIR/nvm.sh\"\n"
    "[ -s \"$NVM_DIR/bash_completion\" ] && . \"$NVM_DIR/bash_completion\"\n";

// Formats an event as "<step> <status>: <message>" from the raw enum values, so a mismatching list
// prints readably.
std::string line(InstallStep step, InstallStatus status, const std::string& message) {
    return std::string(rawValue(step)) + " " + std::string(rawValue(status)) + ": " + message;
}

// Every step ends with exactly one event that is not `running`; together they tell the run's story.
Lines closingEvents(const DrainedStream& drained) {
    Lines out;
    for (const auto& event : drained.events) {
        if (event.status != InstallStatus::running) {
            out.push_back(line(event.step, event.status, event.message));
        }
    }
    return out;
}

// Collects, in stream order, one step's progress messages, which closingEvents leaves out.
Lines runningMessages(const DrainedStream& drained, InstallStep step) {
    Lines out;
    for (const auto& event : drained.events) {
        if (event.step == step && event.status == InstallStatus::running) {
            out.push_back(event.message);
        }
    }
    return out;
}

void expectNoSecretIn(const DrainedStream& drained, const Lines& secrets) {
    for (const auto& secret : secrets) {
        // An empty secret would be found at position 0 of every text, so it is rejected up front.
        // ASSERT here returns only from this helper.
        ASSERT_FALSE(secret.empty());
        for (const auto& event : drained.events) {
            // Each secret is searched for in every event's message and redacted detail, and in the
            // final error's message.
            EXPECT_EQ(event.message.find(secret), std::string::npos) << event.message;
            EXPECT_EQ(event.redactedDetail.value_or("").find(secret), std::string::npos)
                << event.redactedDetail.value_or("");
        }
        if (drained.error) {
            EXPECT_EQ(drained.error->message().find(secret), std::string::npos) << drained.error->message();
        }
    }
}

// The engine wired as the application wires it, on the machine of EndToEndMachine. Nothing the engine is
// given points outside the temporary home or away from loopback.
class Rig : public EndToEndMachine {
public:
    // The site points the account client at the relay and its sealing key, and the template the
    // engine copies to config.toml is written inside the temporary home.
    explicit Rig(const NodeTools& tools) : EndToEndMachine(tools) {
        site.id = "e2e";
        site.apiOrigin = relay.origin();
        site.installerVersion = "2.1";
        site.installerRiskPublicKeyBase64 = relay.publicKeyBase64();
        site.installerRiskPublicKeyId = relay.keyId();
        templateText = EndToEndMachine::templateText("relay");
        templatePath = temp.write("site/template.toml", templateText);
    }

    // Each call builds a new factory with a 20-second timeout. diagnosticsSink takes riskRecorder
    // as it is at that moment, so a recorder set later is not seen by a factory already made.
    NewApiClientFactory clientFactory() const {
        NewApiClientFactory factory;
        factory.environment = environment();
        factory.collector = std::make_shared<SystemInstallerRiskCollector>(
            std::make_shared<FoundationCommandRunner>(), environment());
        factory.sealer = std::make_shared<LibsodiumSealedBox>();
        factory.clock = std::make_shared<SystemWallClock>();
        factory.nonceProvider = std::make_shared<UUIDNonceProvider>();
        factory.diagnosticsSink = riskRecorder;
        factory.timeoutSeconds = 20;
        return factory;
    }

    // Wired as the application wires it, with this machine's settings in place of the build's.
    std::unique_ptr<RealInstallerEngine> makeEngine(std::vector<NpmRegistry> registries = {}) const {
        // With no registries given, the loopback fixture is the only one. Order matters: the stop
        // test puts a stalled registry first.
        if (registries.empty()) {
            registries = {{"fixture", registry.url()}};
        }
        const Environment env = environment();
        const NodeShell shell(std::make_shared<FoundationCommandRunner>(), env);
        auto nodeInstaller = std::make_shared<SystemNodeInstaller>(shell, env, nodeSettings);
        auto codexInstaller = std::make_shared<SystemCodexInstaller>(shell, env, std::nullopt, registries);
        auto codexUpdater = std::make_shared<SystemCodexUpdater>(shell, env, std::nullopt, registry.url());
        RealInstallerEngineConfiguration configuration;
        configuration.apiOrigin = site.apiOrigin;
        configuration.targetBaseURL = site.apiOrigin + "/v1";
        configuration.codexConfigPath = codexFolder() + "/config.toml";
        configuration.authJSONPath = codexFolder() + "/auth.json";
        configuration.templateTOMLPath = templatePath;
        configuration.nodeVersion = "v24.0.0";
        configuration.nodeRequiredMajor = 20;

        // Fails the test if any path the engine or its installers use lies outside the temporary
        // home, before anything runs.
        for (const std::string& path :
             {configuration.codexConfigPath, configuration.authJSONPath, *configuration.templateTOMLPath,
              shell.loginShell(), env.at("HOME"), codexInstaller->cacheDirectory(),
              codexInstaller->npmPolicy().homeDirectory, codexUpdater->cacheDirectory(),
              codexUpdater->npmPolicy().homeDirectory}) {
            temp.expectInside(path);
        }

        // The maker ignores its string argument and copies the factory and site when makeEngine
        // runs. So riskRecorder must be set before makeEngine for the engine's client to record
        // envelopes.
        NewApiClientMaker makeClient = [factory = clientFactory(), config = site](
                                           const std::string&) -> std::shared_ptr<NewApiClientProtocol> {
            return factory.makeClient(config);
        };
        // A drain is given only when a recorder exists, as when the diagnostics switch is on.
        std::optional<RiskDiagnosticsDrain> drain;
        if (riskRecorder) {
            drain = [recorder = riskRecorder] { return recorder->drainFormatted(); };
        }
        // One fixed clock serves the engine and the config store, so every event is stamped kNow
        // and every backup carries kStamp.
        const auto clock = std::make_shared<FixedWallClock>(kNow);
        return std::make_unique<RealInstallerEngine>(
            configuration, std::move(makeClient), nodeInstaller, codexInstaller, codexUpdater,
            std::make_shared<CodexConfigStore>(clock, machine.home()), clock, drain);
    }

    // Each call builds a new engine on the same home and drains its stream to the end, so two
    // calls act as two separate runs.
    DrainedStream install(const AccountInput& input) const {
        return testing::drain(makeEngine()->run(input));
    }

    // The closing events from step 5 on of a first installation on this machine.
    Lines freshToolchainClosing() const {
        // The install message includes nodeBin(), so the expected command path follows this
        // machine's temporary home.
        return {
            line(InstallStep::checkNode, InstallStatus::succeeded, "未检测到可用的 Node.js，将自动安装"),
            line(InstallStep::installNode, InstallStatus::succeeded, "Node.js 安装完成（来源：nvm）"),
            line(InstallStep::checkNPM, InstallStatus::succeeded, "检测到 npm 10.9.0"),
            line(InstallStep::installCodexCLI, InstallStatus::succeeded,
                 "Codex CLI 安装完成：0.2.0（命令路径：" + nodeBin() + "/codex）"),
            line(InstallStep::writeAuthJSON, InstallStatus::succeeded, "auth.json 写入完成"),
            line(InstallStep::writeConfigTOML, InstallStatus::succeeded, "config.toml 写入完成"),
            line(InstallStep::runDiagnostics, InstallStatus::succeeded,
                 "诊断通过：Codex CLI 可用（codex-cli 0.2.0）"),
            line(InstallStep::installCodexDesktop, InstallStatus::skipped,
                 "Linux 暂不提供 Codex Desktop 安装，已跳过"),
            line(InstallStep::complete, InstallStatus::succeeded,
                 "一键安装完成，请打开新的终端窗口后即可使用 codex 命令"),
        };
    }

    RuntimeConfig site;
    std::string templateText;
    std::string templatePath;
    // Null unless a test sets it before install; only the register case does.
    std::shared_ptr<InstallerRiskDiagnosticsRecorder> riskRecorder;
};

AccountInput loginInput(const std::string& username, const std::string& password) {
    AccountInput input;
    input.mode = AccountInput::Mode::login;
    input.username = username;
    input.password = password;
    return input;
}

class RealInstallerEndToEnd : public ::testing::Test {
protected:
    // Machines without the needed tools skip rather than fail. tools is read only after this
    // check, so tests dereference it directly.
    void SetUp() override {
        if (const auto reason = EndToEndMachine::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        tools = NodeTools::find();
    }
    // Joins the background tasks started during the test before the fixture goes away.
    void TearDown() override { BackgroundTasks::joinAll(); }

    std::optional<NodeTools> tools;
};

// Every successful run opens with the remote-config and system-check events, then the three
// account steps, then the toolchain steps.
Lines withFrame(const Lines& accountSteps, const Lines& toolchain) {
    Lines out = {line(InstallStep::loadRemoteConfig, InstallStatus::succeeded, "远程配置已就绪"),
                 line(InstallStep::checkSystem, InstallStatus::succeeded, "系统环境检查完成")};
    out.insert(out.end(), accountSteps.begin(), accountSteps.end());
    out.insert(out.end(), toolchain.begin(), toolchain.end());
    return out;
}

// Events show a key only in this masked form; the full key goes only into auth.json.
const std::string kMaskedKey = "sk-[REDACTED]";

// Closing events of the account steps for a login without a redeem code.
Lines loginClosing() {
    return {line(InstallStep::authenticateAccount, InstallStatus::succeeded, "账号登录成功"),
            line(InstallStep::redeemCode, InstallStatus::skipped, "未填写充值码，已跳过"),
            line(InstallStep::getOrCreateAPIKey, InstallStatus::succeeded, "已获取 API key：" + kMaskedKey)};
}

// Runs each account mode on its own fresh machine and relay. It checks the event story, the files
// written, that no secret leaks, and that each loopback peer was asked only once.
TEST_F(RealInstallerEndToEnd, EachAccountModeInstallsEverythingOnAFreshMachine) {
    struct Arranged {
        AccountInput input;
        Lines secrets;
    };
    // arrange prepares the relay and returns the input with its secrets. expectedKey is called
    // only after the run, because in the account cases the relay creates the token during the run.
    struct Case {
        const char* name;
        std::function<Arranged(Rig&)> arrange;
        Lines accountClosing;
        std::function<std::string(const FakeRelay&)> expectedKey;
        bool riskDiagnostics;
        // The `running` messages of step 2 after its opening, each given by its beginning: a diagnostics
        // line carries the time and sizes of its envelope.
        Lines accountNotices;
    };
    // The password holds a space and a non-ASCII character, so a successful login shows they pass
    // through unchanged, and the secret search covers multi-byte text.
    const std::string password = "pw Ω-7731";
    const Case cases[] = {
        {"log in",
         [&](Rig& f) {
             f.relay.addAccount("ann", password, "ann@example.com");
             return Arranged{loginInput("ann@example.com", password), {password}};
         },
         loginClosing(),
         [](const FakeRelay& relay) { return "sk-" + relay.account("user-1")->tokens.at(0).key; },
         false,
         {}},
        {"register with an e-mail code and a redeem code",
         [&](Rig& f) {
             // The relay demands e-mail verification, and a redeem code worth 500 exists for the
             // run to redeem.
             f.relay.setStatusData(JSONValue::object({{"email_verification", JSONValue::boolean(true)}}));
             f.relay.addRedeemCode("RC-5521", 500);
             // What the account screen does before the installation starts.
             f.clientFactory().makeClient(f.site)->sendVerificationEmail("bo@example.com");
             AccountInput input;
             input.mode = AccountInput::Mode::register_;
             input.username = "bo";
             input.email = "bo@example.com";
             input.password = password;
             // The code is read back from the relay after sending; if the relay recorded none, the
             // input carries an empty code.
             input.verificationCode = f.relay.verificationCode("bo@example.com").value_or("");
             input.redeemCode = "RC-5521";
             return Arranged{input, {password, "RC-5521"}};
         },
         {line(InstallStep::authenticateAccount, InstallStatus::succeeded, "账号注册成功"),
          line(InstallStep::redeemCode, InstallStatus::succeeded, "充值码兑换完成"),
          line(InstallStep::getOrCreateAPIKey, InstallStatus::succeeded, "已获取 API key：" + kMaskedKey)},
         [](const FakeRelay& relay) { return "sk-" + relay.account("user-1")->tokens.at(0).key; },
         true,
         {"安装风险信封: 已生成 (site=e2e, ver=2.1, nonce_len=36, ts="}},
        {"pasted API key",
         [&](Rig& f) {
             f.relay.addApiKey("sk-e2ePaste0123456789");
             AccountInput input;
             input.mode = AccountInput::Mode::apikey;
             // The pasted key lacks "sk-" and has surrounding whitespace, yet expectedKey is the
             // prefixed relay key. So the engine trims and prefixes it, and it ignores the redeem
             // code in this mode.
             input.apiKey = "  e2ePaste0123456789\n";
             input.redeemCode = "RC-IGNORED";
             return Arranged{input, {"e2ePaste0123456789", "RC-IGNORED"}};
         },
         {line(InstallStep::authenticateAccount, InstallStatus::succeeded, "API key 校验通过"),
          line(InstallStep::redeemCode, InstallStatus::skipped, "使用 API Key 模式，已跳过充值码"),
          line(InstallStep::getOrCreateAPIKey, InstallStatus::succeeded,
               "已使用粘贴的 API key：" + kMaskedKey)},
         [](const FakeRelay&) { return std::string("sk-e2ePaste0123456789"); },
         false,
         {"正在校验 API key...", "已上传安装风险指纹。"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(*tools);  // a new machine and relay for each mode
        const Arranged arranged = c.arrange(rig);
        // Set before install, because makeEngine copies the recorder into both the client factory
        // and the drain.
        if (c.riskDiagnostics) {
            // The engine's own recorder, as with the debugging switch on: it sees only the run's envelopes.
            rig.riskRecorder = std::make_shared<InstallerRiskDiagnosticsRecorder>();
        }

        const DrainedStream drained = rig.install(arranged.input);

        // The message after << is built only when the assertion fails, that is, when error holds a
        // value.
        ASSERT_EQ(drained.error, std::nullopt) << drained.error->description();
        EXPECT_EQ(closingEvents(drained), withFrame(c.accountClosing, rig.freshToolchainClosing()));
        // The first running message of the account step names the relay origin. The rest must
        // match each case's expected prefixes one for one, in order.
        Lines notices = runningMessages(drained, InstallStep::authenticateAccount);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.front(), "正在连接 NewAPI 服务：" + rig.relay.origin());
        notices.erase(notices.begin());
        ASSERT_EQ(notices.size(), c.accountNotices.size()) << ::testing::PrintToString(notices);
        for (std::size_t index = 0; index < notices.size(); ++index) {
            EXPECT_TRUE(notices[index].starts_with(c.accountNotices[index])) << notices[index];
        }
        // The fixed clock stamps every event with the same instant, including the opening and
        // progress ones.
        for (const auto& event : drained.events) {
            EXPECT_EQ(event.timestamp, kNow);
        }

        const std::string key = c.expectedKey(rig.relay);
        const std::string authPath = rig.codexFolder() + "/auth.json";
        // auth.json holds the case's key and is owner-only. config.toml is the template copied
        // verbatim. On a fresh machine no backup files appear beside them.
        EXPECT_EQ(FileSystem::readFile(authPath), codexAuthBytes(key));
        EXPECT_EQ(FileSystem::permissions(authPath).value_or(0) & 0777, 0600u);
        EXPECT_EQ(FileSystem::readFile(rig.codexFolder() + "/config.toml"), rig.templateText);
        EXPECT_EQ(folderEntries(rig.codexFolder()), (Lines{"auth.json", "config.toml"}));
        EXPECT_EQ(FileSystem::readFile(rig.machine.home() + "/.zshrc"), kProfileBlock);

        // Both the full key and its part after "sk-" count as secrets, so neither may appear, not
        // even around the mask.
        Lines secrets = arranged.secrets;
        secrets.push_back(key);
        secrets.push_back(key.substr(3));
        expectNoSecretIn(drained, secrets);

        // Only the loopback peers were asked: nvm's installer once, the package once.
        EXPECT_EQ(rig.nvmHost.requests().size(), 1u);
        EXPECT_EQ(rig.registry.downloads("0.2.0"), 1u);
    }
}

// Runs the same login twice on one home, with a newer CLI published in between. The second run
// should only update the CLI.
TEST_F(RealInstallerEndToEnd, ASecondRunOnTheSameHomeFindsEverythingInPlace) {
    Rig rig(*tools);
    const std::string password = "twice pw";
    rig.relay.addAccount("ann", password);
    const AccountInput input = loginInput("ann", password);
    // The first run's auth.json is kept to prove the second run leaves it byte for byte.
    const DrainedStream first = rig.install(input);
    ASSERT_EQ(first.error, std::nullopt) << first.error->description();
    const std::string authPath = rig.codexFolder() + "/auth.json";
    const std::string authBefore = FileSystem::readFile(authPath);
    // A newer Codex CLI came out in between.
    rig.registry.publish("0.3.0");
    rig.registry.setLatest("0.3.0");

    const DrainedStream second = rig.install(input);

    ASSERT_EQ(second.error, std::nullopt) << second.error->description();
    // Node.js is found instead of installed, the CLI moves to 0.3.0, and both Codex files are
    // reported as already current.
    EXPECT_EQ(
        closingEvents(second),
        withFrame(
            loginClosing(),
            {
                line(InstallStep::checkNode, InstallStatus::succeeded, "检测到 Node.js v24.0.0"),
                line(InstallStep::installNode, InstallStatus::skipped, "已存在 Node.js v24.0.0，无需安装"),
                line(InstallStep::checkNPM, InstallStatus::succeeded, "检测到 npm 10.9.0"),
                line(InstallStep::installCodexCLI, InstallStatus::succeeded, "Codex CLI 已更新到 0.3.0。"),
                line(InstallStep::writeAuthJSON, InstallStatus::succeeded, "auth.json 已是最新"),
                line(InstallStep::writeConfigTOML, InstallStatus::succeeded, "config.toml 已是最新"),
                line(InstallStep::runDiagnostics, InstallStatus::succeeded,
                     "诊断通过：Codex CLI 可用（codex-cli 0.3.0）"),
                line(InstallStep::installCodexDesktop, InstallStatus::skipped,
                     "Linux 暂不提供 Codex Desktop 安装，已跳过"),
                line(InstallStep::complete, InstallStatus::succeeded,
                     "一键安装完成，请打开新的终端窗口后即可使用 codex 命令"),
            }));
    // The same key from the same token, both files untouched and without backups, one profile block, and
    // nvm's installer fetched only by the first run.
    EXPECT_EQ(FileSystem::readFile(authPath), authBefore);
    // A single token means the second login reused the existing token instead of creating another.
    EXPECT_EQ(rig.relay.account("user-1")->tokens.size(), 1u);
    EXPECT_EQ(FileSystem::readFile(rig.codexFolder() + "/config.toml"), rig.templateText);
    EXPECT_EQ(folderEntries(rig.codexFolder()), (Lines{"auth.json", "config.toml"}));
    EXPECT_EQ(FileSystem::readFile(rig.machine.home() + "/.zshrc"), kProfileBlock);
    // The count covers both runs, so the second run fetched nothing from nvm's host.
    EXPECT_EQ(rig.nvmHost.requests().size(), 1u);
    EXPECT_EQ(rig.registry.downloads("0.3.0"), 1u);
    const std::string key = "sk-" + rig.relay.account("user-1")->tokens.at(0).key;
    expectNoSecretIn(second, {password, key, key.substr(3)});
}

// Existing Codex files are backed up under kStamp before being changed, while the user's own
// config text is kept.
TEST_F(RealInstallerEndToEnd, ExistingCodexFilesAreBackedUpUnderTheClockStampBeforeTheyChange) {
    Rig rig(*tools);
    rig.relay.addAccount("ann", "pw-1");
    const std::string oldConfig =
        "# my own settings\n"
        "model = \"o3\"\n"
        "model_provider = \"relay\"\n"
        "\n"
        "[model_providers.relay]\n"
        "name = \"Relay\"\n"
        "base_url = \"https://old-relay.example/v1\"  # moved\n"
        "\n"
        "[profiles.fast]\n"
        "model = \"gpt-4o-mini\"\n";
    const std::string oldAuth = codexAuthBytes("sk-old0123456789");
    rig.temp.write("user home/.codex/config.toml", oldConfig);
    // temp.write returns the full path, reused below for the new auth.json and its backup.
    const std::string authPath = rig.temp.write("user home/.codex/auth.json", oldAuth);
    // The old file is owner-only, so the backup's permission check below shows the mode is carried
    // over.
    ASSERT_EQ(::chmod(authPath.c_str(), 0600), 0);

    const DrainedStream drained = rig.install(loginInput("ann", "pw-1"));

    ASSERT_EQ(drained.error, std::nullopt) << drained.error->description();
    EXPECT_EQ(closingEvents(drained), withFrame(loginClosing(), rig.freshToolchainClosing()));
    const std::string backupStem = std::string(".") + kStamp + ".back";
    EXPECT_EQ(folderEntries(rig.codexFolder()),
              (Lines{"auth.json", "auth.json" + backupStem, "config.toml", "config.toml" + backupStem}));
    EXPECT_EQ(FileSystem::readFile(rig.codexFolder() + "/config.toml" + backupStem), oldConfig);
    EXPECT_EQ(FileSystem::readFile(authPath + backupStem), oldAuth);
    EXPECT_EQ(FileSystem::permissions(authPath + backupStem).value_or(0) & 0777, 0600u);
    // Only the provider's address changes and it is told to send the key of auth.json; the user's other
    // settings and comments stay.
    std::string expectedConfig = oldConfig;
    // The replacement keeps the trailing comment and inserts one line right after base_url.
    // Everything else in the user's file must match exactly.
    const std::string oldURL = "https://old-relay.example/v1\"  # moved\n";
    expectedConfig.replace(expectedConfig.find(oldURL), oldURL.size(),
                           rig.relay.origin() + "/v1\"  # moved\nrequires_openai_auth = true\n");
    EXPECT_EQ(FileSystem::readFile(rig.codexFolder() + "/config.toml"), expectedConfig);
    const std::string key = "sk-" + rig.relay.account("user-1")->tokens.at(0).key;
    EXPECT_EQ(FileSystem::readFile(authPath), codexAuthBytes(key));
    EXPECT_EQ(FileSystem::permissions(authPath).value_or(0) & 0777, 0600u);
    // The old key's body counts as a secret as well.
    expectNoSecretIn(drained, {"pw-1", key, key.substr(3), "old0123456789"});
}

// A Node.js the user cannot add global packages to, as a vendor package in /usr is for a normal user. CI runs
// as root, for whom every folder is writable, so a file stands where npm would put its packages.
const std::string kUnwritableNode =
    "检测到 Node.js v22.3.0，但当前用户无法写入其全局 npm 目录，将通过 nvm 安装到用户目录";

// A system Node.js whose global package folder cannot be written must not receive the CLI; one
// from nvm is installed instead.
TEST_F(RealInstallerEndToEnd, ASystemNodeWhoseGlobalFolderIsNotTheUsersGivesWayToOneFromNvm) {
    Rig rig(*tools);
    rig.relay.addAccount("ann", "pw-3");
    rig.machine.installSystemNode("v22.3.0");
    // A file standing where the system keeps its global packages makes that folder unusable even
    // for root.
    const std::string inTheWay = rig.temp.write("system/lib/node_modules", "not a folder\n");

    const DrainedStream drained = rig.install(loginInput("ann", "pw-3"));

    ASSERT_EQ(drained.error, std::nullopt) << drained.error->description();
    Lines toolchain = rig.freshToolchainClosing();
    // Only the checkNode message differs from a fresh install.
    toolchain.front() = line(InstallStep::checkNode, InstallStatus::succeeded, kUnwritableNode);
    EXPECT_EQ(closingEvents(drained), withFrame(loginClosing(), toolchain));
    // npm installed into nvm's Node.js and left the system's alone.
    EXPECT_TRUE(FileSystem::exists(rig.nodeBin() + "/codex"));
    EXPECT_FALSE(rig.temp.exists("system/bin/codex"));
    // The system install is left alone, including the file that blocked it.
    EXPECT_EQ(FileSystem::readFile(inTheWay), "not a folder\n");
    EXPECT_EQ(rig.registry.downloads("0.2.0"), 1u);
}

// When nvm cannot become the login shell's default, the run stops at installNode before any npm
// command.
TEST_F(RealInstallerEndToEnd, WhenTheLoginShellKeepsTheSystemNodeNodeInstallationFailsBeforeAnyNpm) {
    Rig rig(*tools);
    rig.relay.addAccount("ann", "pw-4");
    rig.machine.installSystemNode("v22.3.0");
    rig.temp.write("system/lib/node_modules", "not a folder\n");
    // nvm cannot record its default alias, so new shells keep finding the system's node first.
    rig.temp.write("user home/.nvm/alias", "not a folder\n");

    const DrainedStream drained = rig.install(loginInput("ann", "pw-4"));

    // The run fails at installNode, and both the error and the closing events stop there.
    EXPECT_EQ(drained.error, InstallError::stepFailed(InstallStep::installNode, "Node.js 安装失败"));
    EXPECT_EQ(closingEvents(drained),
              withFrame(loginClosing(),
                        {line(InstallStep::checkNode, InstallStatus::succeeded, kUnwritableNode),
                         line(InstallStep::installNode, InstallStatus::failed, "Node.js 安装失败")}));
    // The last event's redacted detail names the system node's path inside the temporary home.
    EXPECT_EQ(drained.events.back().redactedDetail, "通过 nvm 安装 Node.js 失败：登录 shell 仍优先使用 " +
                                                        rig.temp.file("system/bin/node") +
                                                        "，当前用户无法写入其全局 npm 目录");
    // No registry requests and no .codex folder show that the run stopped before the CLI and file
    // steps.
    EXPECT_TRUE(rig.registry.requests().empty()) << "no npm ran";
    EXPECT_FALSE(rig.temp.exists("system/bin/codex"));
    EXPECT_FALSE(rig.temp.exists("user home/.codex"));
}

// Stops the run while npm waits on a registry that never answers. The step must end as cancelled
// within seconds and leave no process behind.
TEST_F(RealInstallerEndToEnd, AStopWhileNpmInstallsCancelsTheCodexStepAndLeavesNoProcess) {
    Rig rig(*tools);
    rig.relay.addAccount("ann", "pw-2");
    // A registry that does not answer keeps npm busy until it is stopped.
    LoopbackServer stalled;
    // Each spelling of the scoped package's path is routed, and each answers 404 only after 120 s.
    for (const std::string path : {"/@openai%2fcodex", "/@openai%2Fcodex", "/@openai/codex"}) {
        stalled.route("GET", path, LoopbackResponse(404).delayedBy(120s));
    }
    // The stalled registry comes first, so npm asks it before the fixture.
    InstallEventStream stream =
        rig.makeEngine({{"stalled", stalled.url("")}, {"fixture", rig.registry.url()}})
            ->run(loginInput("ann", "pw-2"));
    DrainedStream drained;
    const std::string npmStarted = "正在通过 npm 安装 Codex CLI（无需管理员权限）...";
    // Events are read one at a time until npm's start message appears. An ended stream fails the
    // test here instead of looping.
    while (drained.events.empty() || drained.events.back().message != npmStarted) {
        auto event = stream.next();
        ASSERT_TRUE(event) << "the run ended before npm started";
        drained.events.push_back(std::move(*event));
    }
    // Waits until npm has really sent a request, so the stop lands while npm is blocked on the
    // stalled registry.
    ASSERT_TRUE(stalled.waitForRequests(1, 60s)) << "npm never asked the registry";
    // Every process of the run mentions the temporary home; npm's does too, so the check below can see it.
    ASSERT_FALSE(processesMentioning(rig.temp.path()).empty());

    // The stop is timed from the request until the stream has fully drained.
    const auto stopped = std::chrono::steady_clock::now();
    stream.requestStop();
    DrainedStream rest = testing::drain(std::move(stream));
    const auto elapsed = std::chrono::steady_clock::now() - stopped;

    // The events read before the stop and those after it are joined, so the checks below see the
    // whole run.
    drained.events.insert(drained.events.end(), rest.events.begin(), rest.events.end());
    drained.error = rest.error;
    // Ten seconds is far below the 120 s delay, so npm was ended rather than waited out.
    EXPECT_LT(elapsed, 10s);
    EXPECT_EQ(drained.error, InstallError::cancelled());
    EXPECT_EQ(
        closingEvents(drained),
        withFrame(
            loginClosing(),
            {
                line(InstallStep::checkNode, InstallStatus::succeeded, "未检测到可用的 Node.js，将自动安装"),
                line(InstallStep::installNode, InstallStatus::succeeded, "Node.js 安装完成（来源：nvm）"),
                line(InstallStep::checkNPM, InstallStatus::succeeded, "检测到 npm 10.9.0"),
                line(InstallStep::installCodexCLI, InstallStatus::cancelled, "已取消"),
            }));
    // The step's progress messages end with npm's start message, with nothing after the stop.
    EXPECT_EQ(runningMessages(drained, InstallStep::installCodexCLI),
              (Lines{"正在检查 Codex CLI...", "正在安装 Codex CLI（无需管理员权限）...", npmStarted}));
    // The stopped npm did not hand over to the next registry, and nothing was installed.
    EXPECT_EQ(rig.registry.downloads("0.2.0"), 0u);
    EXPECT_FALSE(FileSystem::exists(rig.nodeBin() + "/codex"));
    EXPECT_FALSE(rig.temp.exists("user home/.codex"));

    // Nothing of the run may remain. The earlier non-empty check shows this search does find such
    // processes.
    const Lines left = processesLeftMentioning(rig.temp.path());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace kestrune
