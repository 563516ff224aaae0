/*
 * Checks that hardwareUUIDFromFiles tries paths in order and returns the trimmed contents of the
 * first one that is readable and not blank, or an empty string when none is. The files live in a
 * temporary home, and a directory stands for a path that exists but cannot be read as a file.
 */
#include "Platform/DeviceFacts.h"

#include <gtest/gtest.h>

#include "Support/TempHome.h"

namespace kestrune {
namespace {

TEST(DeviceFacts, HardwareUUIDFromTheFirstReadableNonBlankFile) {
    const testing::TempHome home;
    const std::string product = home.write("product_uuid", "4c4c4544-0042-3510-8052-b4c04f4a4e32\n");
    const std::string machine = home.write("machine-id", "  0123456789abcdef0123456789abcdef \n");
    const std::string blank = home.write("blank", " \n");
    const std::string missing = home.file("missing");
    // file only builds the path, as "missing" shows. Writing "folder/inside" is what makes this
    // path a directory.
    const std::string folder = home.file("folder");
    home.write("folder/inside", "x");

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::string expected;
    };
    const Case cases[] = {
        {"first wins", {product, machine}, "4c4c4544-0042-3510-8052-b4c04f4a4e32"},
        {"unreadable falls through, trimmed", {missing, folder, machine}, "0123456789abcdef0123456789abcdef"},
        {"blank falls through", {blank, machine}, "0123456789abcdef0123456789abcdef"},
        {"none", {missing, blank}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceFacts::hardwareUUIDFromFiles(c.paths), c.expected);
    }
}

}  // namespace
}  // namespace kestrune
