/*
 * Checks the exact text that SupportReportRenderer::render builds from a DiagnosticResult, a
 * catalog error string and a WallClock. The fixed clock makes the "Generated at" line predictable,
 * and that line is written in the process's local zone, so each test first checks TZ. The full
 * report shows every optional line and the redaction of secrets inside check details. The empty
 * report shows the placeholder that each section falls back to.
 */
#include "Diagnostics/SupportReportRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kestrune {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

// The stamps below are UTC; the test sandbox runs every test with TZ=UTC.
class SupportReportRendererTest : public ::testing::Test {
protected:
    // render formats the stamp in local time, so the expected strings below only hold when TZ is
    // exactly "UTC"; any other zone makes the test skip rather than fail.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        if (zone == nullptr || std::string_view(zone) != "UTC") {
            GTEST_SKIP() << "needs TZ=UTC, as the test sandbox sets it";
        }
    }
};

// Fills every field so that each conditional line appears, including the catalog section, which
// the empty report leaves out entirely.
TEST_F(SupportReportRendererTest, FullReport) {
    // The raw key is put into an API check's detail below, so the expected text proves it never
    // reaches the report unmasked.
    const std::string key = "sk-live-0123456789abcdef";
    DiagnosticResult result;
    result.ok = true;
    result.codes = {"CONFIG_OK", "AUTH_OK"};
    // A nullopt source and an empty URL list both render as "-"; the last two members never show
    // up in the report.
    result.catalog =
        DiagnosticsCatalog{std::nullopt, "gpt-5",   {"https://relay.example/", "https://backup.example/"},
                           {},           {"codex"}, {{"invalid_key", {"invalid"}}}};
    result.config.path = "/home/u/.codex/config.toml";
    result.config.codes = {"CONFIG_OK", "CONFIG_DUPLICATES"};
    result.config.duplicateKeys = {"model", "model_providers.relay.base_url"};
    result.config.model = "gpt-5";
    result.config.providerId = "relay";
    result.config.baseUrl = "https://relay.example/v1";
    // Setting error, even to an empty string, makes an "Error: " line appear, while the default
    // result in EmptyReport has no such line.
    result.config.error = "";
    result.auth.path = "/home/u/.codex/auth.json";
    result.auth.exists = true;
    result.auth.isFile = true;
    result.auth.codes = {"AUTH_OK"};
    result.auth.hasApiKey = true;
    result.auth.redactedApiKey = "sk-l...cdef";
    result.auth.apiKey = key;
    // A proxy-env line appears only when the list is non-empty, and an egress line only when the
    // country is non-empty. The final flag appends the "suspected proxy or overseas" note. WebUI
    // sets the flag but has no country, so it gets no egress line.
    result.networkChecks = {
        NetworkCheck{"Relay",
                     "OK",
                     "200 in 80 ms",
                     {"https_proxy=http://127.0.0.1:7890", "no_proxy=<set>"},
                     "US",
                     true},
        NetworkCheck{"WebUI", "FAIL", "timeout", {}, "", true},
        NetworkCheck{"Mirror", "OK", "", {}, "CN", false},
    };
    // The raw key in the detail is replaced by the auth section's redacted form, and the bearer
    // header is rewritten with normalized case and a "[REDACTED]" token. Non-empty group and
    // recommendation strings each add a line.
    result.apiChecks = {
        ApiCheck{"Models", "API_KEY_GROUP_OR_MODEL_UNAVAILABLE",
                 "sent " + key + " with authorization: bearer abc.def", "vip", "调整分组"},
        ApiCheck{"Chat", "OK", "fine", "", ""},
    };
    // A backup path adds a "; backup: " suffix whenever it is present, even when empty ("auth"),
    // and is left out when it is nullopt ("codex").
    result.cliChecks = {
        CliCheck{"codex", "OK", "0.42.0", std::nullopt},
        CliCheck{"config", "FIXED", "rewrote base_url", "/home/u/.codex/config.toml.20240305.back"},
        CliCheck{"auth", "FIXED", "rewrote key", ""},
    };
    result.recommendation = Recommendation{"Relay", "https://relay.example/v1", "fastest"};

    // The instant carries 900 ms, and the expected stamp shows whole seconds only, so the fraction
    // is dropped.
    const FixedWallClock clock(system_clock::time_point(milliseconds(1709622489900)));
    EXPECT_EQ(
        SupportReportRenderer::render(result, "catalog fetch timed out", clock),
        "Kestrune Debug Diagnostics Report\n"
        "Generated at: 2024-03-05T07:08:09\n"
        "Overall: OK\n"
        "Result codes: CONFIG_OK, AUTH_OK\n"
        "Catalog error: catalog fetch timed out\n"
        "\n"
        "[Catalog]\n"
        "Source: -\n"
        "Test model: gpt-5\n"
        "WebUI URLs: https://relay.example/, https://backup.example/\n"
        "Codex API URLs: -\n"
        "\n"
        "[Config]\n"
        "Path: /home/u/.codex/config.toml\n"
        "Codes: CONFIG_OK, CONFIG_DUPLICATES\n"
        "Model: gpt-5\n"
        "Provider: relay\n"
        "Base URL: https://relay.example/v1\n"
        "Built-in URL: -\n"
        "Duplicate keys: model, model_providers.relay.base_url\n"
        "Error: \n"
        "\n"
        "[Auth]\n"
        "Path: /home/u/.codex/auth.json\n"
        "Codes: AUTH_OK\n"
        "API key: sk-l...cdef\n"
        "\n"
        "[Network]\n"
        "Relay: OK; 200 in 80 ms\n"
        "Proxy env: https_proxy=http://127.0.0.1:7890, no_proxy=<set>\n"
        "Egress country: US (suspected proxy or overseas)\n"
        "WebUI: FAIL; timeout\n"
        "Mirror: OK; \n"
        "Egress country: CN\n"
        "\n"
        "[API]\n"
        "Models: API_KEY_GROUP_OR_MODEL_UNAVAILABLE; sent sk-l...cdef with Authorization: Bearer [REDACTED]\n"
        "Extracted group: vip\n"
        "API recommendation: 调整分组\n"
        "Chat: OK; fine\n"
        "\n"
        "[Codex CLI]\n"
        "codex: OK; 0.42.0\n"
        "config: FIXED; rewrote base_url; backup: /home/u/.codex/config.toml.20240305.back\n"
        "auth: FIXED; rewrote key; backup: \n"
        "\n"
        "[Recommendation]\n"
        "Relay: https://relay.example/v1; fastest");
}

// With a default result, the catalog, result-code, catalog-error, duplicate-key and error lines
// all vanish. Network and Recommendation fall back to "-", and API and Codex CLI fall back to
// "SKIPPED".
TEST_F(SupportReportRendererTest, EmptyReport) {
    DiagnosticResult result;
    // Half a second before the epoch renders as the preceding whole second, so the stamp is
    // floored toward the past rather than truncated toward zero.
    const FixedWallClock clock(system_clock::time_point(milliseconds(-500)));
    EXPECT_EQ(SupportReportRenderer::render(result, "", clock),
              "Kestrune Debug Diagnostics Report\n"
              "Generated at: 1969-12-31T23:59:59\n"
              "Overall: NOT OK\n"
              "\n"
              "[Config]\n"
              "Path: -\n"
              "Codes: -\n"
              "Model: -\n"
              "Provider: -\n"
              "Base URL: -\n"
              "Built-in URL: -\n"
              "\n"
              "[Auth]\n"
              "Path: -\n"
              "Codes: -\n"
              "API key: -\n"
              "\n"
              "[Network]\n"
              "-\n"
              "\n"
              "[API]\n"
              "SKIPPED\n"
              "\n"
              "[Codex CLI]\n"
              "SKIPPED\n"
              "\n"
              "[Recommendation]\n"
              "-");
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

// Run by its own CTest entry with TZ=CST-8: the stamp is the machine's local time, not UTC.
TEST(SupportReportRendererZone, StampIsLocalTime) {
    // A plain TEST instead of the fixture, because the fixture's SetUp would skip every zone other
    // than UTC.
    const char* zone = std::getenv("TZ");
    if (zone == nullptr || std::string_view(zone) != "CST-8") {
        GTEST_SKIP() << "needs TZ=CST-8, as its own test entry sets it";
    }
    // The same instant as in FullReport, minus its milliseconds, must appear eight hours later in
    // the stamp under a zone of UTC+8.
    const FixedWallClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1709622489)));
    const auto report = SupportReportRenderer::render(DiagnosticResult{}, "", clock);
    EXPECT_NE(report.find("Generated at: 2024-03-05T15:08:09\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace kestrune
