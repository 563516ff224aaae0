/*
 * Covers the support actions of AppState, copying the support report to the clipboard and writing
 * then opening the logs folder, and the SupportFolders helpers that choose where that folder
 * lives. The fixture records clipboard writes and opened paths, and logsFolder gives the folder
 * expected under the temporary home. Tests finish runs with completeRun, then check the files
 * DiagnosticsLog reads back and the status line each click leaves; the last test repeats a whole
 * run and its report on a thread runner against a loopback relay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "App/AppState.h"
#include "App/SupportFolders.h"
#include "Diagnostics/DiagnosticsLog.h"
#include "Engine/FakeInstallerEngine.h"
#include "KestruneAppModelTests/Support/AppStateFixture.h"
#include "Support/FakeRelay.h"
#include "Support/FileSystem.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using testing::AppStateFixture;
using testing::event;
using Stage = AppState::Stage;

// Keeps only each event's message, so logs are compared message by message.
std::vector<std::string> messages(const std::vector<InstallEvent>& events) {
    std::vector<std::string> out;
    for (const auto& each : events) {
        out.push_back(each.message);
    }
    return out;
}

class AppStateSupportTests : public AppStateFixture {
protected:
    // The folder expected for the fixture's app name; a later rename does not move it, as the
    // second test shows.
    std::string logsFolder() const { return home.file("support/Demo App/logs"); }
};

// The copy is the upload body re-serialised as sorted, two-space JSON, and none of the password,
// redeem code, pasted key, the sk- key's tail or the bearer token from the event detail appears in
// it.
TEST_F(AppStateSupportTests, TheCopiedReportIsTheUploadedReportByteForByteAndHoldsNoSecret) {
    state->setAccountMode(AccountInput::Mode::apikey);
    state->setApiKey("pastedkey123");
    state->setPassword("hunter2pass");
    state->setRedeemCode("RC-SECRET");
    completeRun({event(InstallStep::authenticateAccount, InstallStatus::failed,
                       "hunter2pass RC-SECRET pastedkey123 sk-livekey", "Authorization: Bearer tok-XYZ987")});
    useTransport();
    transport->answer(200, R"({"success":true,"data":{"code":"C","sha256":"D"}})");
    state->uploadDebugReport();
    state->copySupportReport();
    // The status stays empty until the background work settles.
    EXPECT_EQ(state->supportStatus(), std::nullopt);
    settle();

    ASSERT_EQ(clipboard.size(), 1u);
    const std::string& copied = clipboard[0];
    EXPECT_EQ(copied,
              PythonJSON::dumpsSortedIndent2(PythonJSON::parse(*transport->sent().at(0).request.body)));
    for (const char* secret : {"hunter2pass", "RC-SECRET", "pastedkey123", "livekey", "XYZ987"}) {
        EXPECT_EQ(copied.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(state->supportStatus(), (AppState::SupportStatus{"支持报告已复制", false}));

    state->openLogsFolder();  // the next click clears the status at once
    EXPECT_EQ(state->supportStatus(), std::nullopt);
    settle();
    // The open's own status appears only after its background work settles.
    ASSERT_TRUE(state->supportStatus().has_value());
    state->startInstall();  // and so does a new run
    EXPECT_EQ(state->supportStatus(), std::nullopt);
}

// After three runs the folder holds only the last run's events, the run before it in the
// previous-events file and a report of the last run; repeating completeRun(first) checks that only
// one earlier run is kept.
TEST_F(AppStateSupportTests, TheLogsFolderHoldsThisRunsEventsThePreviousRunsAndTheReport) {
    const std::vector<InstallEvent> first = {event(InstallStep::checkNode, InstallStatus::running, "1a"),
                                             event(InstallStep::checkNode, InstallStatus::running, "1b"),
                                             event(InstallStep::checkNode, InstallStatus::failed, "1c")};
    const std::vector<InstallEvent> second = {event(InstallStep::checkNode, InstallStatus::running, "2a"),
                                              event(InstallStep::complete, InstallStatus::succeeded, "2b")};
    state->setPassword("hunter2pass");
    completeRun(first);
    completeRun(first);  // only one earlier run is kept
    completeRun(second);
    // The name in force when a run started names its folder.
    RuntimeConfig renamed = testConfig();
    renamed.appName = "Renamed";
    state->setRuntimeConfig(renamed);
    EXPECT_EQ(state->logsDirectory(), logsFolder());

    state->openLogsFolder();
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{logsFolder()});
    EXPECT_EQ(state->supportStatus(), (AppState::SupportStatus{"已打开日志文件夹：" + logsFolder(), false}));
    const DiagnosticsLog log(logsFolder());
    EXPECT_EQ(messages(log.readEvents()), messages(second));
    const std::string previousText =
        FileSystem::readFile(logsFolder() + "/" + std::string(SupportFolders::previousEventsFilename));
    // Three newlines are one line per event of a single earlier run; two kept runs would give six.
    EXPECT_EQ(std::count(previousText.begin(), previousText.end(), '\n'), 3);
    EXPECT_NE(previousText.find("\"1c\""), std::string::npos);

    // The report on disk describes the last run: status_text is its final message and result_ok
    // follows its success.
    const JSONValue report = PythonJSON::parse(FileSystem::readFile(log.reportPath()));
    EXPECT_EQ(*report.objectValue()->at("status_text").stringValue(), "2b");
    EXPECT_EQ(report.objectValue()->at("result_ok"), JSONValue::boolean(true));
}

// A plain file sits where the app folder must go, so every log write fails; the run still ends
// with a successful result, and the write errors collected during the run are shown together with
// the open failure in one error status.
TEST_F(AppStateSupportTests, AWriteFailureNeverStopsTheRunAndIsShownOnTheClick) {
    home.write("support/Demo App", "a file where the folder must be");
    completeRun({event(InstallStep::complete, InstallStatus::succeeded, "完成")});
    ASSERT_TRUE(state->result().has_value());
    EXPECT_TRUE(state->result()->succeeded);

    // A fixture switch that makes opening the folder fail as well.
    openSucceeds = false;
    state->openLogsFolder();
    settle();
    ASSERT_TRUE(state->supportStatus().has_value());
    const auto& status = *state->supportStatus();
    EXPECT_TRUE(status.isError);
    EXPECT_NE(status.text.find("无法打开日志文件夹：" + logsFolder()), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("诊断报告写入失败："), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("部分安装记录未能写入日志："), std::string::npos) << status.text;
}

// Opening before any run writes a report first, so the folder exists and holds one.
TEST_F(AppStateSupportTests, BeforeAnyRunTheFolderOfTheCurrentConfigurationOpens) {
    state->openLogsFolder();
    settle();
    EXPECT_EQ(opened, std::vector<std::string>{logsFolder()});
    EXPECT_TRUE(FileSystem::isRegularFile(DiagnosticsLog(logsFolder()).reportPath()));
}

// A name that is empty, "." or "..", or contains "/" or "..", falls back to Kestrune so the folder
// stays inside the support directory; logsDirectory then appends the folder name and /logs.
TEST(SupportFoldersTests, AnAppNameThatLeavesItsFolderFallsBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"Demo App", "Demo App"}, {"", "Kestrune"},    {".", "Kestrune"},
        {"..", "Kestrune"},       {"a/b", "Kestrune"}, {"a..b", "Kestrune"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SupportFolders::appFolderName(name), expected);
        EXPECT_EQ(SupportFolders::logsDirectory("/s", name), std::string("/s/") + expected + "/logs");
    }
}

// On macOS the folder is Library/Application Support under HOME and XDG_DATA_HOME is ignored;
// elsewhere an absolute XDG_DATA_HOME wins and a relative, empty or missing one falls back to
// HOME/.local/share.
TEST(SupportFoldersTests, TheSupportFolderFollowsTheDesktopsRules) {
#if defined(__APPLE__)
    EXPECT_EQ(SupportFolders::supportDirectory({{"HOME", "/Users/u"}, {"XDG_DATA_HOME", "/x"}}),
              "/Users/u/Library/Application Support");
#else
    const std::pair<Environment, const char*> cases[] = {
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data/u"}}, "/data/u"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share"},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share"},
        {{{"HOME", "/home/u"}}, "/home/u/.local/share"},
    };
    for (const auto& [environment, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(SupportFolders::supportDirectory(environment), expected);
    }
#endif
}

// The same flows with the engine, the requests and the file writes on threads of their own.
TEST_F(AppStateSupportTests, AWholeRunAndItsReportOnRealThreads) {
    testing::FakeRelay relay;
    RuntimeConfig config = testConfig();
    config.apiOrigin = relay.origin();
    auto given = seams();
    given.background = std::make_shared<ThreadBackgroundRunner>();
    given.makeClient = AppState::defaultClientMaker();
    // A fake engine over all steps with an empty outcome map and the system clock; the assertions
    // below show such a run succeeds and completes every step.
    auto fake = std::make_shared<FakeInstallerEngine>(
        std::vector<InstallStep>(installStepAllCases.begin(), installStepAllCases.end()),
        std::map<InstallStep, FakeStepOutcome>{}, std::make_shared<SystemWallClock>(), std::nullopt);
    // Every engine request returns this same fake.
    AppEnvironment environment{[fake](const RuntimeConfig&) { return fake; }, config};
    state = AppState::make(environment, std::move(given));

    state->startInstall();
    // runUntil keeps running the UI queue until the condition holds; ASSERT stops the test if it
    // returns false.
    ASSERT_TRUE(ui->runUntil([&] { return state->stage() == Stage::result; }));
    EXPECT_TRUE(state->result()->succeeded);
    EXPECT_DOUBLE_EQ(state->completionFraction(), 1.0);

    state->uploadDebugReport();
    state->openLogsFolder();
    ASSERT_TRUE(ui->runUntil([&] {
        return std::holds_alternative<AppState::DebugUploaded>(state->debugUpload()) &&
               state->supportStatus().has_value();
    }));
    EXPECT_FALSE(state->supportStatus()->isError) << state->supportStatus()->text;
    // The events on disk match the in-memory log message for message.
    EXPECT_EQ(messages(DiagnosticsLog(logsFolder()).readEvents()), messages(state->log()));
    EXPECT_EQ(relay.requests("/api/installer/debug-report").size(), 1u);
}

}  // namespace
}  // namespace kestrune
