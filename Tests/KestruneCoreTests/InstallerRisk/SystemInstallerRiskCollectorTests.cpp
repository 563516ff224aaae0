/*
 * Tests the system collector of installer risk fingerprints through its pure helpers and through
 * collect itself, run over a fake command runner. The helpers cover CI detection, username choice,
 * hardware UUID parsing and MAC address filtering, and a further test checks the JSON keys of each
 * record. Tool presence is probed by running which once per tool; the fake scripts those calls and
 * records them. This lets tests check arguments, timeouts, concurrency and cancellation. Every
 * collector test also scripts the hardware probe that collection runs on macOS.
 */
#include "InstallerRisk/SystemInstallerRiskCollector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "Support/Cancellation.h"
#include "Support/FakeCommandRunner.h"
#include "Support/PythonJSON.h"

namespace kestrune {
namespace {

using testing::FakeCommandRunner;

TEST(RiskCI, FirstSetMarkerOfTheTableWinsThenTheGenericOnes) {
    struct Case {
        const char* name;
        Environment environment;
        DetectedCI expected;
    };
    // Vendor markers are checked in the table's order, and one counts when its trimmed value is
    // non-empty and is neither "0" nor "false" in any case. Only when no vendor matches do the
    // generic markers give CI with an empty vendor; "CI" set to "false" still lets
    // CONTINUOUS_INTEGRATION count.
    const Case cases[] = {
        {"nothing set", {}, {false, ""}},
        {"trimmed, any case", {{"GITLAB_CI", " TRUE "}, {"GITHUB_ACTIONS", "false"}}, {true, "gitlab"}},
        {"table order beats map order",
         {{"BITBUCKET_BUILD_NUMBER", "7"}, {"APPVEYOR", "True"}},
         {true, "appveyor"}},
        {"any other value counts", {{"JENKINS_URL", "https://ci.example/"}}, {true, "jenkins"}},
        {"vendor before generic", {{"CI", "true"}, {"TEAMCITY_VERSION", "2024.1"}}, {true, "teamcity"}},
        {"generic CI", {{"CI", "1"}}, {true, ""}},
        {"CI zero", {{"CI", "0"}}, {false, ""}},
        {"CI blank", {{"CI", " \n"}}, {false, ""}},
        {"CI FALSE", {{"CI", "FALSE"}}, {false, ""}},
        {"second generic marker", {{"CI", "false"}, {"CONTINUOUS_INTEGRATION", "yes"}}, {true, ""}},
        {"every vendor unset", {{"GITHUB_ACTIONS", "0"}, {"TRAVIS", ""}, {"CIRCLECI", "false"}}, {false, ""}},
        {"names are case-sensitive", {{"ci", "1"}, {"github_actions", "1"}}, {false, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemInstallerRiskCollector::detectCI(c.environment), c.expected);
    }
    // Every vendor of the table is reachable by its own variable.
    for (const auto& [variable, vendor] : SystemInstallerRiskCollector::ciTable) {
        // Setting each table variable alone to "1" must yield that entry's vendor, so no later
        // entry is shadowed by an earlier one.
        EXPECT_EQ(SystemInstallerRiskCollector::detectCI({{std::string(variable), "1"}}),
                  (DetectedCI{true, std::string(vendor)}));
    }
}

TEST(RiskUsername, UserThenLognameThenTheLoginName) {
    struct Case {
        const char* name;
        Environment environment;
        std::string expected;
    };
    // USER wins when non-empty, then LOGNAME, then the login-name callback. Only an empty value
    // counts as missing, so a blank USER is returned untrimmed.
    const Case cases[] = {
        {"USER", {{"USER", "alice"}, {"LOGNAME", "bob"}}, "alice"},
        {"empty USER falls through", {{"USER", ""}, {"LOGNAME", "bob"}}, "bob"},
        {"not trimmed", {{"USER", " alice "}}, " alice "},
        {"blank is not empty", {{"USER", " "}, {"LOGNAME", "bob"}}, " "},
        {"neither", {}, "login-name"},
        {"both empty", {{"USER", ""}, {"LOGNAME", ""}}, "login-name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            SystemInstallerRiskCollector::username(c.environment, [] { return std::string("login-name"); }),
            c.expected);
    }
}

TEST(RiskMachineId, TakesTheQuotedValueOfTheFirstUsableUUIDLine) {
    struct Case {
        const char* name;
        std::string output;
        std::string expected;
    };
    // Each line holding the key is split at its first "=" and the quoted value after it is taken.
    // A line without that separator or with an unterminated quote is skipped, an empty quoted
    // value ends the search with "", and no usable line also gives "".
    const Case cases[] = {
        {"registry listing",
         "+-o Mac  <class IOPlatformExpertDevice>\n  {\n    \"IOPlatformSerialNumber\" = \"C02XXXX\"\n"
         "    \"IOPlatformUUID\" = \"8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6\"\n  }\n",
         "8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6"},
        {"line without separator skipped", "\"IOPlatformUUID\" : \"wrong\"\n\"IOPlatformUUID\" = \"right\"\n",
         "right"},
        {"empty quoted value ends the search", "\"IOPlatformUUID\" = \"\"\n\"IOPlatformUUID\" = \"later\"\n",
         ""},
        {"unterminated value skipped", "\"IOPlatformUUID\" = \"abc\n\"IOPlatformUUID\" = \"def\"\n", "def"},
        {"nothing after the separator", "\"IOPlatformUUID\" = \"", ""},
        {"no key", "\"IOPlatformSerialNumber\" = \"C02\"\n", ""},
        {"empty lines and no final newline", "\n\n\"IOPlatformUUID\" = \"X\"", "X"},
        {"first separator of the line counts", "\"IOPlatformUUID\" = \"A\" = \"B\"\n", "A"},
        {"empty output", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemInstallerRiskCollector::parseIOPlatformUUID(c.output), c.expected);
    }
}

// Builds a link-layer entry carrying the given address bytes; it is non-loopback unless the flag
// is set.
DeviceFacts::NetworkInterface linkLayer(std::string name, std::string bytes, bool loopback = false) {
    return {std::move(name), loopback, true, true, std::move(bytes)};
}

TEST(RiskMacAddresses, DistinctSortedSixByteAddressesOfRealInterfaces) {
    using DeviceFacts::NetworkInterface;
    const std::string a0("\xa0\xb1\xc2\xd3\xe4\xf5", 6);
    const std::string zeroA("\x0a\x1b\x2c\x3d\x4e\x5f", 6);
    // Only entries shaped like linkLayer count, and only if they are not loopback and hold exactly
    // six bytes that are not all zero. The a0 bytes on en0 and en1 appear once, and the result is
    // lowercase colon-separated text in ascending order.
    const std::vector<NetworkInterface> interfaces = {
        linkLayer("en0", a0),
        linkLayer("lo", std::string(6, '\0'), true),
        linkLayer("lo1", std::string("\x02\x00\x00\x00\x00\x01", 6), true),
        linkLayer("bridge0", zeroA),
        linkLayer("en1", a0),                                // same card twice
        linkLayer("utun0", std::string(6, '\0')),            // all zero
        linkLayer("ib0", std::string(20, '\x11')),           // not 6 bytes
        linkLayer("gif0", ""),                               // no bytes
        NetworkInterface{"en0", false, true, false, zeroA},  // an IP address entry
        NetworkInterface{"tun0", false, false, true, ""},    // no address at all
        linkLayer("en2", std::string("\x00\x00\x00\x00\x00\x01", 6)),
    };
    EXPECT_EQ(SystemInstallerRiskCollector::macAddresses(interfaces),
              (std::vector<std::string>{"00:00:00:00:00:01", "0a:1b:2c:3d:4e:5f", "a0:b1:c2:d3:e4:f5"}));
    // No interfaces give an empty list.
    EXPECT_TRUE(SystemInstallerRiskCollector::macAddresses({}).empty());
}

TEST(RiskRecords, JsonHoldsEveryFieldUnderItsKey) {
    const RiskPlatform platform{"linux", "Debian GNU/Linux 12 (bookworm)", "x64", "zh_CN", -180};
    // The canonical dump sorts keys, so each expected text lists the fields alphabetically
    // whatever the record's member order.
    EXPECT_EQ(
        PythonJSON::dumpsCanonical(platform.json()),
        R"~({"arch":"x64","locale":"zh_CN","os_family":"linux","os_version":"Debian GNU/Linux 12 (bookworm)",)~"
        R"("tz_offset_min":-180})");
    EXPECT_EQ(PythonJSON::dumpsCanonical(RiskDevice{}.json()),
              R"({"hostname":"","mac_addrs":[],"machine_id":"","username":"","volume_serial":""})");
    EXPECT_EQ(PythonJSON::dumpsCanonical(RiskEnvironment{true, "kvm", true, true, "github", true}.json()),
              R"({"ci_vendor":"github","headless":true,"is_ci":true,"is_container":true,"is_vm":true,)"
              R"("vm_vendor":"kvm"})");
    // This output shows the toolchain member order: codex present, codex version, node present,
    // node version, npm present, git present.
    EXPECT_EQ(PythonJSON::dumpsCanonical(RiskToolchain{true, "0.1", false, "v24", true, false}.json()),
              R"({"codex_present":true,"codex_version":"0.1","git_present":false,"node_present":false,)"
              R"("node_version":"v24","npm_present":true})");
}

// On macOS the hardware UUID comes from the registry tool, which the fake must then answer too.
void scriptHardwareProbe(FakeCommandRunner& runner) {
    runner.whenScript("/usr/sbin/ioreg", "IOPlatformExpertDevice")
        .thenReturn(0, "    \"IOPlatformUUID\" = \"8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6\"\n");
}

TEST(SystemInstallerRiskCollector, ProbesEachToolWithWhichAndReadsTheMarkersItWasGiven) {
    auto runner = std::make_shared<FakeCommandRunner>();
    scriptHardwareProbe(*runner);
    // A tool counts as found only on exit 0 with non-blank output. Codex is found; node's blank
    // output and npm's exit 1 are not, and git's timeout counts as absent instead of failing
    // collection.
    runner->whenScript("/usr/bin/which", "codex").thenReturn(0, "/usr/local/bin/codex\n");
    runner->whenScript("/usr/bin/which", "node").thenReturn(0, " \t\n");
    runner->whenScript("/usr/bin/which", "npm").thenReturn(1, "/usr/bin/npm\n");
    runner->whenScript("/usr/bin/which", "git").thenThrow(CommandTimeoutError(5));

    const SystemInstallerRiskCollector collector(runner, {{"GITLAB_CI", "true"}, {"USER", "builder"}});
    const InstallerRiskRawFingerprint fingerprint = collector.collect();

    // Hence only codex is present, and no version string is filled in.
    EXPECT_EQ(fingerprint.toolchain, (RiskToolchain{true, "", false, "", false, false}));
    // GITLAB_CI alone in the collector's environment gives CI true with the gitlab vendor and
    // leaves the other flags false.
    EXPECT_EQ(fingerprint.environment, (RiskEnvironment{false, "", false, true, "gitlab", false}));
    EXPECT_EQ(fingerprint.device.username, "builder");
    EXPECT_EQ(fingerprint.device.volumeSerial, "");
    EXPECT_EQ(fingerprint.platform.osFamily, DeviceFacts::osFamily);
    EXPECT_EQ(fingerprint.platform.arch, DeviceFacts::architecture());
    // The hardware UUID is checked only where it comes from the registry tool.
    if constexpr (DeviceFacts::hardwareUUIDFromIoreg) {
        EXPECT_EQ(fingerprint.device.machineId, "8C1F0E2A-3B4C-4D5E-8F60-718293A4B5C6");
    }

    std::vector<std::string> probed;
    for (const auto& call : runner->calls()) {
        if (call.executable != "/usr/bin/which") {
            continue;
        }
        ASSERT_EQ(call.arguments.size(), 1u);
        probed.push_back(call.arguments[0]);
        EXPECT_FALSE(call.environment.has_value());
        EXPECT_FALSE(call.currentDirectoryPath.has_value());
        // Each which call passes one tool name, sets no environment or working directory, and has
        // a 5-second timeout.
        EXPECT_EQ(call.timeout, 5.0);
    }
    std::sort(probed.begin(), probed.end());
    // The calls are sorted first because the probes run concurrently and their order is not fixed.
    EXPECT_EQ(probed, (std::vector<std::string>{"codex", "git", "node", "npm"}));
}

TEST(SystemInstallerRiskCollector, ToolProbesRunAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable allStarted;
    int started = 0;
    // Each probe answers "found" only when it saw all four running at once.
    auto meetTheOthers = [&](const FakeCommandRunner::Call& call) {
        std::unique_lock lock(mutex);
        ++started;
        allStarted.notify_all();
        // wait_for releases the lock while waiting, so the other probes can enter. If the probes
        // ran one after another, the first would wait the full 10 seconds and report not found.
        const bool met = allStarted.wait_for(lock, std::chrono::seconds(10), [&] { return started >= 4; });
        return met ? CommandResult{0, "/bin/" + call.arguments.at(0) + "\n", ""} : CommandResult{1, "", ""};
    };
    auto runner = std::make_shared<FakeCommandRunner>();
    scriptHardwareProbe(*runner);
    runner->when("which", [](const auto& call) { return call.executable == "/usr/bin/which"; })
        .thenRespond(meetTheOthers);

    const auto toolchain = SystemInstallerRiskCollector(runner, {}).collect().toolchain;
    // All four tools are found only if the four probes overlapped in time.
    EXPECT_EQ(toolchain, (RiskToolchain{true, "", true, "", true, true}));
}

TEST(SystemInstallerRiskCollector, ACancelledCallerFindsNoToolAndStillGetsItsFacts) {
    auto runner = std::make_shared<FakeCommandRunner>();
    scriptHardwareProbe(*runner);
    runner->when("which", [](const auto& call) { return call.executable == "/usr/bin/which"; })
        .thenReturn(0, "/usr/bin/tool\n");

    std::stop_source stop;
    // The token is already cancelled before collect starts.
    stop.request_stop();
    std::optional<InstallerRiskRawFingerprint> fingerprint;
    {
        CancellationScope scope(stop.get_token());
        fingerprint = SystemInstallerRiskCollector(runner, {{"CI", "1"}}).collect();
    }
    // The probes run on threads of their own, so this holds only if the caller's cancellation went with them.
    EXPECT_EQ(fingerprint->toolchain, RiskToolchain{});
    // The CI flag and platform facts do not depend on the which probes, so cancellation leaves
    // them filled in.
    EXPECT_TRUE(fingerprint->environment.isCI);
    EXPECT_EQ(fingerprint->platform.osFamily, DeviceFacts::osFamily);
}

}  // namespace
}  // namespace kestrune
