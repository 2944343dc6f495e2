/*
 * Draws two random keys, expects 64 characters from 32 bytes, and compares them, including against
 * a prefix one character shorter.
 */
#include "core/bridge/secure_random.hpp"

#include <gtest/gtest.h>

namespace tavrilon {
namespace {

TEST(SecureRandom, KeysDifferAndCompareExactly) {
  const auto a = secure_random_hex(32), b = secure_random_hex(32);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constant_time_equal(a, a));
  EXPECT_FALSE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, a.substr(0, 63)));
}

}  // namespace
}  // namespace tavrilon
