#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "Support/PythonText.h"
#include "Support/TempHome.h"

namespace kestrune {
namespace {

TEST(PythonTextReadText, NormalisesLineEndsToLineFeed) {
    testing::TempHome home;
    const std::string path = home.write("text.txt", "a\r\nb\rc\n\r\r\n\u4e2d\u2028d\r");
    EXPECT_EQ(PythonText::readText(path), "a\nb\nc\n\n\n\u4e2d\u2028d\n");
    EXPECT_EQ(PythonText::readText(home.write("empty.txt", "")), "");
}

TEST(PythonTextReadText, RefusesBytesThatAreNotUTF8) {
    testing::TempHome home;
    const std::string path = home.write("latin1.txt", "caf\xe9\r\n");
    EXPECT_THROW(PythonText::readText(path), PythonTextFileError);
    try {
        PythonText::readText(path);
    } catch (const PythonTextFileError& error) {
        EXPECT_STREQ(error.what(), "invalidUTF8");
    }
}

TEST(PythonTextReadText, PassesTheFileSystemErrorOn) {
    testing::TempHome home;
    try {
        PythonText::readText(home.file("missing.txt"));
        FAIL() << "a missing file was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
}

}  // namespace
}  // namespace kestrune
