/*
 * Tests DeviceFacts. It covers PRETTY_NAME parsing by shell quoting rules, the local time-zone
 * offset under TZ values set one case at a time, the build's platform words and the network
 * interface list. TimeZoneOverride changes the process environment, so it must stay alive across
 * the call it affects, and its destructor puts the old TZ back.
 */
#include "Platform/DeviceFacts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace kestrune {
namespace {

TEST(DeviceFacts, PrettyNameIsReadAsTheShellWouldReadIt) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // Single quotes keep everything literally. Inside double quotes a backslash removes itself
    // before '"', '$' and '\\' but stays before 'n'. A key must open its line after optional
    // blanks and match exactly, '#' lines are skipped, the last assignment wins, a trailing CR is
    // dropped, and invalid bytes become replacement characters.
    const Case cases[] = {
        {"double quotes",
         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"single quotes keep backslashes", "PRETTY_NAME='A \\\"b\\\"'\n", "A \\\"b\\\""},
        {"escapes inside double quotes", "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\ \\n\"",
         "Say \"hi\" $HOME \\ \\n"},
        {"unquoted", "PRETTY_NAME=Arch\r\n", "Arch"},
        {"later assignment wins", "PRETTY_NAME=\"One\"\nPRETTY_NAME=\"Two\"\n", "Two"},
        {"indented", "  PRETTY_NAME=\"Alpine\"", "Alpine"},
        {"comment and lookalikes ignored", "#PRETTY_NAME=\"no\"\nXPRETTY_NAME=\"no\"\nPRETTY_NAMES=no\n", ""},
        {"absent", "NAME=Foo\n", ""},
        {"non-ASCII", "PRETTY_NAME=\"深度 Deepin 23\"\n", "深度 Deepin 23"},
        {"invalid bytes become replacement characters", "PRETTY_NAME=\"a\xff\"", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceFacts::prettyNameFromOsRelease(c.text), c.expected);
    }
}

// Sets TZ for one test (CTest runs each test in a process of its own) and restores it.
class TimeZoneOverride {
public:
    // Saves any existing TZ so the destructor can restore it, or unset it when there was none.
    // tzset makes the C library reread TZ after each change.
    explicit TimeZoneOverride(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            previous_ = old;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneOverride() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Noon UTC on the given date keeps every tested offset on the same calendar day and away from the
// midnight hours around summer-time changes.
std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day) {
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(12);
}

TEST(DeviceFacts, TimeZoneOffsetInMinutesEastTruncatedTowardZero) {
    // POSIX zone strings: no time-zone database needed, and the sign is west-positive.
    struct Case {
        const char* zone;
        std::chrono::system_clock::time_point instant;
        int expected;
    };
    // The result is east-positive: "IST-5:30" gives 330 and "<-03>3" gives -180. The rule string
    // puts January on standard time (60) and July on summer time (120). Offsets of 59 minutes 30
    // seconds truncate toward zero to 59 and -59.
    const Case cases[] = {
        {"UTC0", utc(2024, 7, 1), 0},
        {"IST-5:30", utc(2024, 7, 1), 330},
        {"<-03>3", utc(2024, 7, 1), -180},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 1, 15), 60},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 7, 1), 120},
        {"<+0059>-0:59:30", utc(2024, 7, 1), 59},
        {"<-0059>0:59:30", utc(2024, 7, 1), -59},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        const TimeZoneOverride zone(c.zone);
        EXPECT_EQ(DeviceFacts::timeZoneOffsetMinutes(c.instant), c.expected);
    }
}

TEST(DeviceFacts, PlatformWordsOfTheBuild) {
#if defined(__linux__)
    EXPECT_EQ(DeviceFacts::osFamily, "linux");
    EXPECT_EQ(DeviceFacts::clientStack, "linux-qt");
    EXPECT_FALSE(DeviceFacts::hardwareUUIDFromIoreg);
#endif
#if defined(__x86_64__) || defined(__APPLE__)
    EXPECT_EQ(DeviceFacts::architecture(), "x64");
#endif
    EXPECT_FALSE(DeviceFacts::architecture().empty());
}

TEST(DeviceFacts, InterfaceListMarksTheLoopback) {
    // An empty optional fails the test. Interfaces named lo or lo0 must be flagged as loopback,
    // and any interface with a link-layer address must also report hasAddress.
    const auto interfaces = DeviceFacts::networkInterfaces();
    ASSERT_TRUE(interfaces.has_value());
    for (const auto& interface : *interfaces) {
        if (interface.name == "lo" || interface.name == "lo0") {
            EXPECT_TRUE(interface.loopback) << interface.name;
        }
        if (interface.linkLayer) {
            EXPECT_TRUE(interface.hasAddress) << interface.name;
        }
    }
}

}  // namespace
}  // namespace kestrune
