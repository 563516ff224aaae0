#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

enum class InstallerRiskEnvelopeOutcome { built, skippedNoPublicKey, skippedBuildError };

namespace detail {
inline constexpr std::string_view kRiskEnvelopeBuiltPrefix = "安装风险信封: 已生成 (site=";
inline constexpr std::string_view kRiskEnvelopeSkippedNoPublicKey =
    "安装风险信封: 已跳过 (未配置公钥，使用旧版请求体)";
inline constexpr std::string_view kRiskEnvelopeSkippedBuildError =
    "安装风险信封: 已跳过 (生成失败，使用旧版请求体)";
}  // namespace detail

// One record per envelope attempt. The numbers are 0 unless the envelope was built; nothing secret is in it.
struct InstallerRiskEnvelopeDiagnostics {
    InstallerRiskEnvelopeOutcome outcome = InstallerRiskEnvelopeOutcome::skippedNoPublicKey;
    std::int64_t nonceLength = 0;           // characters of the nonce
    std::int64_t timestampUnixSeconds = 0;  // the payload's "ts"
    std::int64_t sealedLength = 0;          // characters of the Base64 text of the sealed box
    std::string siteID;
    std::string installerVersion;

    bool operator==(const InstallerRiskEnvelopeDiagnostics&) const = default;

    // One log line; the skip lines carry no values.
    std::string format() const;
};

// Where the provider hands its records. Implementations are thread-safe and never throw.
class InstallerRiskDiagnosticsSink {
public:
    virtual ~InstallerRiskDiagnosticsSink() = default;
    virtual void record(const InstallerRiskEnvelopeDiagnostics& diagnostics) = 0;
};

}  // namespace kestrune
