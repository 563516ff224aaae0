#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace kestrune {

// Why a seal failed. Carries no message text of its own; what() names the case for logs.
class SealedBoxError : public std::exception {
public:
    enum class Kind { invalidPublicKeyLength, initializationFailed, sealFailed, sodiumUnavailable };

    static SealedBoxError invalidPublicKeyLength(std::size_t length);
    static SealedBoxError initializationFailed() { return SealedBoxError(Kind::initializationFailed, 0); }
    static SealedBoxError sealFailed() { return SealedBoxError(Kind::sealFailed, 0); }
    static SealedBoxError sodiumUnavailable() { return SealedBoxError(Kind::sodiumUnavailable, 0); }

    Kind kind() const { return kind_; }
    std::size_t length() const { return length_; }  // the key length given, for invalidPublicKeyLength
    const char* what() const noexcept override;

    bool operator==(const SealedBoxError& other) const {
        return kind_ == other.kind_ && length_ == other.length_;
    }

private:
    SealedBoxError(Kind kind, std::size_t length) : kind_(kind), length_(length) {}

    Kind kind_;
    std::size_t length_;
    std::string description_;
};

// Seals a message so that only the holder of the recipient's secret key can open it.
class SealedBoxSealing {
public:
    virtual ~SealedBoxSealing() = default;
    // Message and recipient public key as bytes; the sealed bytes out. May throw.
    virtual std::string seal(std::string_view message, std::string_view publicKey) const = 0;
};

}  // namespace kestrune
