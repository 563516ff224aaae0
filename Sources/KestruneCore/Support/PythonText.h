#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

class PythonTextFileError : public std::exception {
public:
    enum class Kind { invalidUTF8 };

    PythonTextFileError() = default;
    Kind kind() const { return Kind::invalidUTF8; }
    const char* what() const noexcept override { return "invalidUTF8"; }
    bool operator==(const PythonTextFileError&) const = default;
};

namespace PythonText {

// Splits where Python's str.splitlines does: LF, VT, FF, CR, CR LF, U+001C to U+001E, NEL, U+2028 and
// U+2029. A final boundary gives no empty last line; the empty text gives no line at all.
std::vector<std::string> splitLines(std::string_view text, bool keepEnds);

// The whole file as UTF-8 text with CR LF and lone CR turned into LF. Read failures come from the file
// system unchanged (std::system_error); bytes that are not UTF-8 throw PythonTextFileError.
std::string readText(const std::string& path);
// The same for a file of at most `maxBytes` bytes; a longer one throws FileSystem::FileTooLargeError unread.
std::string readText(const std::string& path, std::size_t maxBytes);

}  // namespace PythonText

}  // namespace kestrune
