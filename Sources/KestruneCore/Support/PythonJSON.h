#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "Support/JSONValue.h"

namespace kestrune {

class PythonJSONError : public std::exception {
public:
    enum class Kind { syntax, invalidUTF8 };

    static PythonJSONError syntax(std::string message);
    static PythonJSONError invalidUTF8();

    Kind kind() const { return kind_; }
    // The fixed English message of a syntax error; empty for invalidUTF8.
    const std::string& message() const { return message_; }
    // "invalidUTF8", or "syntax(" + the message in quotation marks + ")".
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PythonJSONError& other) const {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    PythonJSONError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

// The system's only JSON reader and writer. The writer's bytes equal Python's
// json.dumps(value, sort_keys=True, ensure_ascii=False), compact with separators (",", ":") or with
// indent=2; peers compare and seal those bytes, so they are fixed to the last byte.
namespace PythonJSON {

// Containers nested deeper than this are refused as a syntax error: comparing and destroying a value
// recurse once per level.
inline constexpr std::size_t maxNestingDepth = 512;

// Strict RFC 8259 reader: \u escapes must form whole code points, the first fault throws
// PythonJSONError::syntax. Text that is not valid UTF-8 throws PythonJSONError::invalidUTF8.
JSONValue parse(std::string_view text);
// Bytes from outside: invalid UTF-8 throws PythonJSONError::invalidUTF8, else as parse(). A leading
// byte-order mark is not dropped.
JSONValue parseBytes(std::string_view bytes);

// Neither form ends with a line feed. A string that is not valid UTF-8 is written as its lossy decoding,
// so the output is always valid UTF-8.
std::string dumpsCanonical(const JSONValue& value);
std::string dumpsSortedIndent2(const JSONValue& value);

}  // namespace PythonJSON

}  // namespace kestrune
