/*
 * Checks that UUIDNonceProvider::nonce returns canonical version-four UUID text: 36 characters,
 * hyphens at offsets 8, 13, 18 and 23, lower-case hex everywhere else, and no repeats across 200
 * calls.
 */
#include "InstallerRisk/UUIDNonceProvider.h"

#include <gtest/gtest.h>

#include <set>

namespace kestrune {
namespace {

TEST(UUIDNonceProvider, GivesDistinctLowerCaseVersionFourUUIDs) {
    const UUIDNonceProvider provider;
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string nonce = provider.nonce();
        SCOPED_TRACE(nonce);
        ASSERT_EQ(nonce.size(), 36u);
        for (std::size_t at = 0; at < nonce.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                EXPECT_EQ(nonce[at], '-');
            } else {
                EXPECT_NE(std::string_view("0123456789abcdef").find(nonce[at]), std::string_view::npos);
            }
        }
        // Offset 14 holds the version nibble and offset 19 the variant nibble, which for this
        // layout must be one of 8, 9, a or b.
        EXPECT_EQ(nonce[14], '4');
        EXPECT_NE(std::string_view("89ab").find(nonce[19]), std::string_view::npos);
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace kestrune
