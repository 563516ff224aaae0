#include "Diagnostics/InstallerDebugReportBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Support/PythonJSON.h"
#include "Support/Unicode.h"

namespace kestrune {
namespace {

using Secrets = std::vector<std::optional<std::string>>;

const std::string kMarker = "…[truncated]";

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

InstallResult failedAt(std::optional<InstallStep> step, std::string message) {
    InstallResult result;
    result.succeeded = !step;
    result.failedStep = step;
    result.message = std::move(message);
    return result;
}

InstallerDebugReportMetadata sampleMetadata() {
    return {"linux",
            "Debian GNU/Linux 12",
            "x86_64",
            "1.2.0",
            "7",
            "Kestrune/1.2.0",
            "site-a",
            "https://console.example.test",
            "https://api.example.test/v1"};
}

std::string statusAfterBuild(const std::string& message, const Secrets& secrets = {}) {
    return InstallerDebugReportBuilder::build(failedAt(InstallStep::installNode, message), {}, {}, "",
                                              secrets)
        .statusText;
}

TEST(InstallerDebugReportBuilder, WithoutAResultOnlyTheOutcomeIsEmpty) {
    const auto report =
        InstallerDebugReportBuilder::build(std::nullopt, {"a", "b"}, sampleMetadata(), "d", {});
    EXPECT_FALSE(report.resultOk);
    EXPECT_EQ(report.statusText, "");
    EXPECT_TRUE(report.codes.empty());
    EXPECT_EQ(report.detailText, "");
    EXPECT_EQ(report.reportVersion, 1);
    EXPECT_EQ(report.progressTail, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(report.diagnosticReport, "d");
    const auto metadata = sampleMetadata();
    EXPECT_EQ((InstallerDebugReportMetadata{report.platform, report.osVersion, report.arch, report.appVersion,
                                            report.installerVersion, report.userAgent, report.siteId,
                                            report.webuiUrl, report.apiBaseUrl}),
              metadata);
}

TEST(InstallerDebugReportBuilder, CodesNameOnlyTheFailedStep) {
    struct Case {
        const char* name;
        InstallResult result;
        bool resultOk;
        std::vector<std::string> codes;
    };
    InstallResult failedWithoutStep = failedAt(std::nullopt, "stopped");
    failedWithoutStep.succeeded = false;
    const Case cases[] = {
        {"success", failedAt(std::nullopt, "done"), true, {}},
        {"failed step", failedAt(InstallStep::installCodexCLI, "npm failed"), false, {"installCodexCLI"}},
        {"failure without a step", failedWithoutStep, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = InstallerDebugReportBuilder::build(c.result, {}, {}, "", {});
        EXPECT_EQ(report.resultOk, c.resultOk);
        EXPECT_EQ(report.codes, c.codes);
        EXPECT_EQ(report.statusText, c.result.message);
    }
}

TEST(InstallerDebugReportBuilder, ProgressTailIsTheLastFortyInOrder) {
    std::vector<std::string> messages;
    for (int i = 0; i < 45; ++i) {
        messages.push_back("m" + std::to_string(i));
    }
    const auto tail = InstallerDebugReportBuilder::build(std::nullopt, messages, {}, "", {}).progressTail;
    EXPECT_EQ(tail, std::vector<std::string>(messages.begin() + 5, messages.end()));
    const std::vector<std::string> few = {"x", "x", "y"};
    EXPECT_EQ(InstallerDebugReportBuilder::build(std::nullopt, few, {}, "", {}).progressTail, few);
}

TEST(InstallerDebugReportBuilder, ClipsToWholeUserPerceivedCharacters) {
    const std::string combining = "e\u0301\u0323";
    const std::string flag = "\U0001F1E8\U0001F1F3";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    const std::string key = " sk-" + repeat("Q", 100);
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"600 stays", repeat("a", 600), repeat("a", 600)},
        {"601 is cut", repeat("a", 601), repeat("a", 588) + kMarker},
        {"combining sequences", repeat(combining, 601), repeat(combining, 588) + kMarker},
        {"600 flags stay", repeat(flag, 600), repeat(flag, 600)},
        {"flags are never halved", "a" + repeat(flag, 600), "a" + repeat(flag, 587) + kMarker},
        {"ZWJ emoji", repeat(family, 700), repeat(family, 588) + kMarker},
        {"Chinese", repeat("风", 601), repeat("风", 588) + kMarker},
        {"measured after scrubbing", repeat("a", 550) + key, repeat("a", 550) + " sk-[REDACTED]"},
        {"scrubbed, then cut", repeat("a", 590) + key, repeat("a", 588) + kMarker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string status = statusAfterBuild(c.text);
        EXPECT_EQ(status, c.expected);
        EXPECT_LE(Unicode::graphemeCount(status), 600u);
    }
    EXPECT_EQ(statusAfterBuild("pw " + repeat("b", 700), {repeat("b", 700)}), "pw [REDACTED]");
}

TEST(InstallerDebugReportBuilder, DiagnosticReportLimitIsSixteenThousand) {
    const auto diagnostic = [](const std::string& text) {
        return InstallerDebugReportBuilder::build(std::nullopt, {}, {}, text, {}).diagnosticReport;
    };
    EXPECT_EQ(diagnostic(repeat("诊", 16000)), repeat("诊", 16000));
    EXPECT_EQ(diagnostic(repeat("诊", 16001)), repeat("诊", 15988) + kMarker);
}

TEST(InstallerDebugReportBuilder, RiskLinesComeFromTheWholeLogOnceEach) {
    const std::string filler(700, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::vector<std::string> expected;
    };
    std::vector<std::string> many;
    std::vector<std::string> firstTwenty;
    for (int i = 0; i < 25; ++i) {
        many.push_back("风险信封 attempt " + std::to_string(i));
        if (i < 20) {
            firstTwenty.push_back(many.back());
        }
    }
    std::vector<std::string> oldRisk = {"风险指纹 early"};
    for (int i = 0; i < 45; ++i) {
        oldRisk.push_back("step " + std::to_string(i));
    }
    const Case cases[] = {
        {"at most twenty, oldest first", many, firstTwenty},
        {"repeats collapse",
         {"风险信封 a", "other", "风险信封 a", "风险指纹 b"},
         {"风险信封 a", "风险指纹 b"}},
        {"equal once scrubbed and clipped",
         {"风险信封 sk-first " + filler + "1", "风险信封 sk-second2 " + filler + "2"},
         {"风险信封 sk-[REDACTED] " + std::string(588 - 19, 'x') + kMarker}},
        {"older than the tail", oldRisk, {"风险指纹 early"}},
        {"markers are whole texts", {"风险 信封", "风险"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = InstallerDebugReportBuilder::build(std::nullopt, c.messages, {}, "", {});
        EXPECT_EQ(report.riskDiagnostics, c.expected);
    }
}

TEST(InstallerDebugReportBuilder, ScrubLeavesNoPartOfASecret) {
    struct Case {
        const char* name;
        std::string text;
        Secrets secrets;
        std::string expected;
    };
    const Case cases[] = {
        {"key not given", "key sk-Abc.1_2-3 end", {}, "key sk-[REDACTED] end"},
        {"key given as a secret", "key sk-abc123 end", {"sk-abc123"}, "key sk-[REDACTED] end"},
        {"given key inside a longer key", "sk-abc123XYZ", {"sk-abc123"}, "sk-[REDACTED]"},
        {"absent and empty ignored", "a b", {std::nullopt, ""}, "a b"},
        {"one-character secret", "x1x1", {"1"}, "x[REDACTED]x[REDACTED]"},
        {"regex metacharacters",
         R"(p=a.b*c(d)[e]$^\ and aXbc)",
         {R"(a.b*c(d)[e]$^\)"},
         "p=[REDACTED] and aXbc"},
        {"password holding the key prefix", "pw=my-sk-pass1 ok", {"my-sk-pass1"}, "pw=[REDACTED] ok"},
        {"overlapping secrets", "<abcdefghijkl>", {"abcdefgh", "efghijkl"}, "<[REDACTED]>"},
        {"overlapping secrets, other order", "<abcdefghijkl>", {"efghijkl", "abcdefgh"}, "<[REDACTED]>"},
        {"nested secrets", "<xabcx> abc", {"abc", "xabcx"}, "<[REDACTED]> [REDACTED]"},
        {"a secret overlapping itself", "<abcdabcdabcd>", {"abcdabcd"}, "<[REDACTED]>"},
        {"adjacent secrets", "<abcdwxyz>", {"abcd", "wxyz"}, "<[REDACTED][REDACTED]>"},
        {"secret inside an unknown key", "sk-abcHUNTER2xyz end", {"HUNTER2"}, "sk-[REDACTED] end"},
        {"key pasted without its prefix", "got sk-abcdef123", {"abcdef123"}, "got sk-[REDACTED]"},
        {"key pasted cut short", "got sk-abcdef123456", {"abcdef1234"}, "got sk-[REDACTED]"},
        {"secret over a given key's head", "pw-sk-abcdef!", {"pw-sk-ab", "sk-abcdef"}, "[REDACTED]!"},
        {"Chinese secret", "密码是口令甲乙。", {"口令甲乙"}, "密码是[REDACTED]。"},
        {"header",
         "curl -H 'authorization: bearer tok123' x",
         {},
         "curl -H 'Authorization: Bearer [REDACTED] x"},
        {"header without a token", "Authorization: Bearer", {}, "Authorization: Bearer"},
        {"header carrying a key", "Authorization: Bearer sk-abc", {}, "Authorization: Bearer [REDACTED]"},
        {"header carrying a secret",
         "Authorization:Bearer hunter2",
         {"hunter2"},
         "Authorization: Bearer [REDACTED]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusAfterBuild(c.text, c.secrets), c.expected);
    }
}

TEST(InstallerDebugReportBuilder, ScrubsEveryTextItTakes) {
    const std::string secret = "s3cr3t-pw";
    InstallerDebugReportMetadata metadata{secret, secret, secret, secret, secret,
                                          secret, secret, secret, secret};
    const auto report =
        InstallerDebugReportBuilder::build(failedAt(InstallStep::redeemCode, secret),
                                           {secret, "风险信封 " + secret}, metadata, secret, {secret});
    for (const std::string* field :
         {&report.platform, &report.osVersion, &report.arch, &report.appVersion, &report.installerVersion,
          &report.userAgent, &report.siteId, &report.webuiUrl, &report.apiBaseUrl, &report.statusText,
          &report.diagnosticReport}) {
        EXPECT_EQ(*field, "[REDACTED]");
    }
    EXPECT_EQ(report.progressTail, (std::vector<std::string>{"[REDACTED]", "风险信封 [REDACTED]"}));
    EXPECT_EQ(report.riskDiagnostics, (std::vector<std::string>{"风险信封 [REDACTED]"}));
}

TEST(InstallerDebugReportBuilder, ReportJSONBytes) {
    const auto report = InstallerDebugReportBuilder::build(
        failedAt(InstallStep::installCodexCLI, "安装失败：\"npm\" sk-live1"),
        {"开始", "风险信封 已发送 Authorization: Bearer abc", "口令 hunter2"}, sampleMetadata(),
        "line1\nline2", {"hunter2", std::nullopt});
    EXPECT_EQ(
        PythonJSON::dumpsCanonical(report.json()),
        R"({"api_base_url":"https://api.example.test/v1","app_version":"1.2.0","arch":"x86_64",)"
        R"("codes":["installCodexCLI"],"detail_text":"","diagnostic_report":"line1\nline2",)"
        R"("installer_version":"7","os_version":"Debian GNU/Linux 12","platform":"linux",)"
        R"("progress_tail":["开始","风险信封 已发送 Authorization: Bearer [REDACTED]","口令 [REDACTED]"],)"
        R"("report_version":1,"result_ok":false,)"
        R"("risk_diagnostics":["风险信封 已发送 Authorization: Bearer [REDACTED]"],"site_id":"site-a",)"
        R"("status_text":"安装失败：\"npm\" sk-[REDACTED]","user_agent":"Kestrune/1.2.0",)"
        R"("webui_url":"https://console.example.test"})");
}

// Secrets use characters that no filler and no fixed text of the report holds, so any four of their
// characters found in a report can only have come from a secret.
TEST(InstallerDebugReportBuilder, RandomTextsKeepNoFourCharactersOfASecret) {
    std::mt19937 random(20261216);
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    const std::vector<std::string> secretAlphabet = {"0", "1", "2", "3", "4",  "5",     "@",
                                                     "#", "%", "!", "ü", "中", "\u0301"};
    const std::vector<std::string> fillerPieces = {"a",        "b",         "c",
                                                   "x",        " ",         "\n",
                                                   ":",        "sk-",       "Authorization: Bearer ",
                                                   "风险信封", "风险指纹 ", "\U0001F1E8\U0001F1F3",
                                                   "ab.cd_ef"};

    const auto randomText = [&](const std::vector<std::string>& alphabet, std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[pick(alphabet.size())];
        }
        return text;
    };

    for (int trial = 0; trial < 300; ++trial) {
        std::vector<std::string> secrets;
        const std::size_t secretCount = 1 + pick(4);
        for (std::size_t i = 0; i < secretCount; ++i) {
            switch (pick(3)) {
                case 0:
                    secrets.push_back("sk-" + randomText({"0", "1", "2", "3", "4", "5"}, 1 + pick(8)));
                    break;
                case 1:
                    if (!secrets.empty()) {
                        // Starts with the tail of an earlier secret, so the two can overlap in a text.
                        const auto codePoints = Unicode::toCodePoints(secrets[pick(secrets.size())]);
                        std::string tail;
                        for (std::size_t k = codePoints.size() - 1 - pick(codePoints.size());
                             k < codePoints.size(); ++k) {
                            tail += Unicode::fromCodePoint(codePoints[k]);
                        }
                        secrets.push_back(tail + randomText(secretAlphabet, 1 + pick(6)));
                        break;
                    }
                    [[fallthrough]];
                default:
                    secrets.push_back(randomText(secretAlphabet, 1 + pick(10)));
            }
        }

        const auto embedText = [&] {
            std::string text;
            const std::size_t pieces = pick(8);
            for (std::size_t i = 0; i < pieces; ++i) {
                switch (pick(4)) {
                    case 0:
                        text += secrets[pick(secrets.size())];
                        break;
                    case 1: {
                        // Two secrets run together, sharing as much as they can.
                        const std::string& first = secrets[pick(secrets.size())];
                        const std::string& second = secrets[pick(secrets.size())];
                        std::size_t shared = std::min(first.size(), second.size());
                        while (shared > 0 &&
                               first.compare(first.size() - shared, shared, second, 0, shared) != 0) {
                            --shared;
                        }
                        text += first + second.substr(shared);
                        break;
                    }
                    default:
                        text += randomText(fillerPieces, 1 + pick(pick(10) == 0 ? 400 : 6));
                }
            }
            return text;
        };

        std::vector<std::string> messages;
        const std::size_t messageCount = pick(50);
        for (std::size_t i = 0; i < messageCount; ++i) {
            messages.push_back(embedText());
        }
        const InstallerDebugReportMetadata metadata{embedText(), embedText(), embedText(),
                                                    embedText(), embedText(), embedText(),
                                                    embedText(), embedText(), embedText()};
        Secrets given(secrets.begin(), secrets.end());
        given.insert(given.begin() + static_cast<std::ptrdiff_t>(pick(given.size() + 1)), std::nullopt);
        const auto report = InstallerDebugReportBuilder::build(failedAt(InstallStep::checkNode, embedText()),
                                                               messages, metadata, embedText(), given);

        std::vector<std::string> texts = {report.platform,   report.osVersion,        report.arch,
                                          report.appVersion, report.installerVersion, report.userAgent,
                                          report.siteId,     report.webuiUrl,         report.apiBaseUrl,
                                          report.statusText, report.diagnosticReport};
        texts.insert(texts.end(), report.progressTail.begin(), report.progressTail.end());
        texts.insert(texts.end(), report.riskDiagnostics.begin(), report.riskDiagnostics.end());
        for (const auto& secret : secrets) {
            const auto codePoints = Unicode::toCodePoints(secret);
            for (std::size_t start = 0; start + 4 <= codePoints.size(); ++start) {
                std::string piece;
                for (std::size_t k = start; k < start + 4; ++k) {
                    piece += Unicode::fromCodePoint(codePoints[k]);
                }
                for (const auto& text : texts) {
                    ASSERT_EQ(text.find(piece), std::string::npos)
                        << "trial " << trial << ": \"" << piece << "\" of \"" << secret << "\" survives in \""
                        << text << "\"";
                }
            }
        }
    }
}

// Secrets drawn to collide with everything the scrub knows: the key prefix and key bodies, the marks, the
// header words, regular-expression syntax and non-ASCII text. The filler between them shares no character
// with any secret or key, so once the report's fixed texts are cut out of a field, any four characters of a
// secret or a key body still found there can only have come from one. Four characters that also occur in a
// fixed text prove nothing and are passed over. (A bearer token that is no key is not checked: the header
// pattern itself lets "Authorization: Bearer Authorization: Bearer tok" keep "tok".)
TEST(InstallerDebugReportBuilder, RandomReportsKeepNoPieceOfASecretOrKey) {
    std::mt19937 random(22);
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    const auto chance = [&](std::size_t percent) { return pick(100) < percent; };
    const std::vector<std::string> fixedTexts = {"Authorization: Bearer [REDACTED]", "sk-[REDACTED]",
                                                 "[REDACTED]", kMarker};
    const std::string keyCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    const std::string syntax = R"(.*+?()[]{}|\^$0123456789)";
    const std::vector<std::string> nonAscii = {
        "密", "码", "π", "€", "é", "e\u0301", "\U0001F44D\U0001F3FD", "\U0001F1E8\U0001F1F3"};
    const std::vector<std::string> filler = {" ", "\n", "=", ",", "日", "志", "行", "风险信封", "风险指纹"};
    const std::vector<std::string> headers = {"Authorization: Bearer ", "authorization:\tBEARER  ",
                                              "Authorization:Bearer\u3000", "Authorization: Bearer",
                                              "Authorization:"};

    const auto codePoints = [](const std::string& text) {
        std::vector<std::string> out;
        for (char32_t c : Unicode::toCodePoints(text)) {
            out.push_back(Unicode::fromCodePoint(c));
        }
        return out;
    };
    const auto slice = [](const std::vector<std::string>& points, std::size_t from, std::size_t count) {
        std::string text;
        for (std::size_t i = from; i < from + count && i < points.size(); ++i) {
            text += points[i];
        }
        return text;
    };
    const auto randomKeyText = [&](std::size_t length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += keyCharacters[pick(keyCharacters.size())];
        }
        return text;
    };
    const auto substringOf = [&](const std::string& text) {
        const auto points = codePoints(text);
        const std::size_t from = pick(points.size());
        return slice(points, from, 1 + pick(points.size() - from));
    };

    for (int trial = 0; trial < 1200; ++trial) {
        std::vector<std::string> keys;  // whole keys with their prefix
        for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
            keys.push_back("sk-" + randomKeyText(1 + pick(24)));
        }
        std::vector<std::string> tokens;
        for (std::size_t i = 0, n = pick(3); i < n; ++i) {
            // A token that is no key is made of characters no secret holds.
            tokens.push_back(chance(50) ? keys[pick(keys.size())]
                                        : std::string(1 + pick(12), "~@#%&!"[pick(6)]));
        }
        const auto oneSecret = [&]() -> std::string {
            switch (pick(6)) {
                case 0: {  // a piece of a key, maybe with what stands before it
                    const std::string& key = keys[pick(keys.size())];
                    return substringOf((chance(30) ? std::string("x") : std::string()) + key);
                }
                case 1:
                    return substringOf(fixedTexts[pick(3)]);
                case 2: {
                    std::string text;
                    for (std::size_t i = 0, n = 1 + pick(8); i < n; ++i) {
                        text += syntax[pick(syntax.size())];
                    }
                    return text;
                }
                case 3: {
                    std::string text;
                    for (std::size_t i = 0, n = 1 + pick(5); i < n; ++i) {
                        text += chance(70) ? nonAscii[pick(nonAscii.size())] : randomKeyText(1);
                    }
                    return text;
                }
                case 4:
                    return chance(50) ? keys[pick(keys.size())] : keys[pick(keys.size())].substr(3);
                default:
                    return randomKeyText(1 + pick(10));
            }
        };
        std::vector<std::string> secrets;
        for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) {
            // Sometimes two run together, as "Bearer sk-ab" or a password that ends in the key prefix.
            secrets.push_back(chance(25) ? oneSecret() + oneSecret() : oneSecret());
        }

        const auto randomText = [&](std::size_t pieces) {
            std::string text;
            for (std::size_t i = 0; i < pieces; ++i) {
                switch (pick(7)) {
                    case 0:
                        text += secrets[pick(secrets.size())];
                        break;
                    case 1:
                        text += keys[pick(keys.size())];
                        break;
                    case 2:
                        text += headers[pick(headers.size())];
                        if (!tokens.empty() && chance(70)) {
                            text += tokens[pick(tokens.size())];
                        }
                        break;
                    case 3:
                        text += fixedTexts[pick(fixedTexts.size())];
                        break;
                    default:
                        text += filler[pick(filler.size())];
                }
            }
            return text;
        };
        std::vector<std::string> messages;
        for (std::size_t i = 0, n = pick(8); i < n; ++i) {
            messages.push_back(randomText(chance(5) ? 200 : 1 + pick(12)));
        }
        const InstallerDebugReportMetadata metadata{randomText(3), randomText(3), randomText(3),
                                                    randomText(3), randomText(3), randomText(3),
                                                    randomText(3), randomText(3), randomText(3)};
        Secrets given(secrets.begin(), secrets.end());
        given.insert(given.begin() + static_cast<std::ptrdiff_t>(pick(given.size() + 1)), std::nullopt);
        const std::string status = randomText(1 + pick(20));
        const std::string diagnostic = randomText(chance(3) ? 4000 : 1 + pick(30));
        const auto report = InstallerDebugReportBuilder::build(failedAt(InstallStep::checkNode, status),
                                                               messages, metadata, diagnostic, given);
        const auto inputs = [&] {
            std::vector<std::string> all = messages;
            all.insert(all.end(),
                       {metadata.platform, metadata.osVersion, metadata.arch, metadata.appVersion,
                        metadata.installerVersion, metadata.userAgent, metadata.siteId, metadata.webuiUrl,
                        metadata.apiBaseUrl, status, diagnostic.substr(0, 2000)});
            return ::testing::PrintToString(all);
        };

        std::vector<std::string> fields = {report.platform,   report.osVersion,        report.arch,
                                           report.appVersion, report.installerVersion, report.userAgent,
                                           report.siteId,     report.webuiUrl,         report.apiBaseUrl,
                                           report.statusText, report.diagnosticReport};
        fields.insert(fields.end(), report.progressTail.begin(), report.progressTail.end());
        fields.insert(fields.end(), report.riskDiagnostics.begin(), report.riskDiagnostics.end());
        for (auto& field : fields) {
            for (const auto& fixed : fixedTexts) {
                for (std::size_t at = field.find(fixed); at != std::string::npos;
                     at = field.find(fixed, at)) {
                    field.replace(at, fixed.size(), "\x01");
                }
            }
        }

        std::vector<std::string> material = secrets;
        for (const auto& key : keys) {
            if (key.size() >= 3 + 4) {
                material.push_back(key.substr(3));
            }
        }
        for (const auto& piece : material) {
            const auto points = codePoints(piece);
            const std::size_t width = std::min<std::size_t>(4, points.size());
            for (std::size_t from = 0; from + width <= points.size(); ++from) {
                const std::string window = slice(points, from, width);
                if (std::any_of(fixedTexts.begin(), fixedTexts.end(), [&](const std::string& fixed) {
                        return fixed.find(window) != std::string::npos;
                    })) {
                    continue;
                }
                for (const auto& field : fields) {
                    ASSERT_EQ(field.find(window), std::string::npos)
                        << "trial " << trial << ": \"" << window << "\" of \"" << piece << "\" survives in \""
                        << ::testing::PrintToString(field) << "\" with the secrets "
                        << ::testing::PrintToString(secrets) << " in " << inputs();
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
