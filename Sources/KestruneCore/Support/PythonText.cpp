/*
 * Reads text files and splits text into lines the way Python does. splitLines breaks at Python's
 * str.splitlines boundaries (\r, \n, \r\n, \v, \f, \x1c to \x1e, U+0085, U+2028, U+2029). readText
 * rejects bytes that are not valid UTF-8 and turns \r\n and lone \r into \n.
 */
#include "Support/PythonText.h"

#include "Support/FileSystem.h"
#include "Support/Unicode.h"

namespace kestrune::PythonText {

namespace {

// Length in bytes of the line boundary starting at `i`, or 0. Looking at bytes is safe: the lead bytes
// 0xC2 and 0xE2 never occur inside another character, so these sequences are always whole characters.
std::size_t boundaryLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
        case '\r':
            // A \r\n pair is one boundary of two bytes, so it never yields an empty line between
            // its two bytes.
            return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
        case '\n':
        case 0x0B:
        case 0x0C:
        case 0x1C:
        case 0x1D:
        case 0x1E:
            return 1;
        case 0xC2:
            return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85 ? 2 : 0;
        case 0xE2:
            // The check i + 2 < size makes sure both trailing bytes exist before they are read.
            if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
                const auto last = static_cast<unsigned char>(text[i + 2]);
                return last == 0xA8 || last == 0xA9 ? 3 : 0;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace

std::vector<std::string> splitLines(std::string_view text, bool keepEnds) {
    std::vector<std::string> lines;
    std::size_t lineStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = boundaryLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        // For "a\r\nb", keepEnds gives "a\r\n" and "b"; without it, "a" and "b".
        const std::size_t end = keepEnds ? i + length : i;
        lines.emplace_back(text.substr(lineStart, end - lineStart));
        i += length;
        lineStart = i;
    }
    // Text ending on a boundary adds no empty last line, and empty text gives no lines.
    if (lineStart < text.size()) {
        lines.emplace_back(text.substr(lineStart));
    }
    return lines;
}

namespace {

std::string decodedText(const std::string& bytes) {
    if (!Unicode::isValidUTF8(bytes)) {
        throw PythonTextFileError();
    }
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r') {
            text += bytes[i];
            continue;
        }
        // For "a\r\r\nb", the result is "a\n\nb".
        text += '\n';
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
        }
    }
    return text;
}

}  // namespace

std::string readText(const std::string& path) {
    return decodedText(FileSystem::readFile(path));
}

std::string readText(const std::string& path, std::size_t maxBytes) {
    return decodedText(FileSystem::readFile(path, maxBytes));
}

}  // namespace kestrune::PythonText
