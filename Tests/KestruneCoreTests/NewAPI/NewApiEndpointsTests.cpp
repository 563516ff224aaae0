/*
 * Checks that NewApiEndpoints::tokenKey writes the token id into the key path as signed decimal,
 * including negative ids and the smallest 64-bit value.
 */
#include "NewAPI/NewApiEndpoints.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrune {
namespace {

TEST(NewApiEndpoints, WritesTheTokenKeyPath) {
    EXPECT_EQ(NewApiEndpoints::tokenKey(42), "/api/token/42/key");
    EXPECT_EQ(NewApiEndpoints::tokenKey(-7), "/api/token/-7/key");
    EXPECT_EQ(NewApiEndpoints::tokenKey(INT64_MIN), "/api/token/-9223372036854775808/key");
}

}  // namespace
}  // namespace kestrune
