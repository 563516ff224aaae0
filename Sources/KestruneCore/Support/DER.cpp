/*
 * Encodes an RSA public key as a DER SubjectPublicKeyInfo. `tagged` builds each element as a tag,
 * a definite length and the content, working from the inside out. The modulus and exponent become
 * INTEGERs in a SEQUENCE, which is wrapped in a BIT STRING and placed after the fixed
 * rsaEncryption algorithm identifier.
 */
#include "Support/DER.h"

namespace kestrune::DER {

namespace {

// SEQUENCE { OID 1.2.840.113549.1.1.1 (rsaEncryption), NULL }
constexpr std::string_view kRsaEncryptionAlgorithm(
    "\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 15);

std::string tagged(char tag, std::string_view content) {
    std::string out(1, tag);
    out += detail::length(content.size());
    out += content;
    return out;
}

}  // namespace

namespace detail {

std::string length(std::size_t length) {
    // Lengths below 128 use the one-byte short form. Longer lengths use 0x80 plus the count of
    // big-endian bytes that follow; for example, 300 becomes 82 01 2C.
    if (length < 128) {
        return std::string(1, static_cast<char>(length));
    }
    std::string bytes;
    for (std::size_t rest = length; rest != 0; rest >>= 8) {
        bytes.insert(bytes.begin(), static_cast<char>(rest & 0xFF));
    }
    return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string integer(std::string_view unsignedBigEndian) {
    std::string_view content = unsignedBigEndian;
    // At least one byte is kept, so an all-zero input shrinks to a single zero. An empty input
    // gets its single zero from the branch below.
    while (content.size() > 1 && content.front() == '\0') {
        content.remove_prefix(1);
    }
    std::string body;
    if (content.empty() || (static_cast<unsigned char>(content.front()) & 0x80) != 0) {
        // A set top bit would read as negative.
        body.push_back('\0');
    }
    body += content;
    return tagged('\x02', body);
}

std::string bitString(std::string_view content) {
    std::string body(1, '\0');  // no unused bits
    body += content;
    return tagged('\x03', body);
}

}  // namespace detail

std::string rsaPublicKeySPKI(std::string_view modulus, std::string_view exponent) {
    const std::string rsaPublicKey = tagged('\x30', detail::integer(modulus) + detail::integer(exponent));
    return tagged('\x30', std::string(kRsaEncryptionAlgorithm) + detail::bitString(rsaPublicKey));
}

}  // namespace kestrune::DER
