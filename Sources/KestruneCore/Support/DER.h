#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::DER {

// The DER bytes of an X.509 SubjectPublicKeyInfo for an rsaEncryption key (PKCS#1 RSAPublicKey inside),
// from the unsigned big-endian modulus and exponent.
std::string rsaPublicKeySPKI(std::string_view modulus, std::string_view exponent);

// The building blocks, exposed for tests.
namespace detail {
std::string length(std::size_t length);
std::string integer(std::string_view unsignedBigEndian);
std::string bitString(std::string_view content);
}  // namespace detail

}  // namespace kestrune::DER
