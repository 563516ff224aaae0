#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Paths relative to the account service's origin.
namespace kestrune::NewApiEndpoints {

inline constexpr std::string_view status = "/api/status";
inline constexpr std::string_view installerVerification = "/api/installer/verification";
inline constexpr std::string_view installerRegister = "/api/installer/register";
inline constexpr std::string_view installerLogin = "/api/installer/login";
inline constexpr std::string_view topUp = "/api/user/topup";
inline constexpr std::string_view tokens = "/api/token/";
inline constexpr std::string_view models = "/v1/models";
inline constexpr std::string_view installerFingerprint = "/api/installer/fingerprint";
inline constexpr std::string_view installerDebugReport = "/api/installer/debug-report";
// Served by the relay but called by no operation.
inline constexpr std::string_view verification = "/api/verification";
inline constexpr std::string_view login = "/api/user/login";
inline constexpr std::string_view installerFingerprintAlias = "/api/installer/risk/record";

// "/api/token/<id>/key", the id in decimal (a negative one keeps its "-").
std::string tokenKey(std::int64_t id);

}  // namespace kestrune::NewApiEndpoints
