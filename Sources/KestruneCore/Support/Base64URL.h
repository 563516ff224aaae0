#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace kestrune {

class Base64URLError : public std::exception {
public:
    enum class Kind {
        mustBeWithoutPadding,  // the text is empty or contains "="
        notValidBase64URL,     // the text does not decode
    };

    explicit Base64URLError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

    bool operator==(const Base64URLError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

namespace Base64URL {

// Base64url without "=" fill; standard-alphabet "+" and "/" are accepted as well. Throws Base64URLError.
std::string decodeNoPadding(std::string_view text);
std::string encodeNoPadding(std::string_view bytes);

}  // namespace Base64URL

}  // namespace kestrune
