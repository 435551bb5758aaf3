/*
 * Checks saturatingTruncate against hand-picked values at and just past each integer type's
 * limits, and against infinities and NaN.
 */
#include "agent/config/saturating_truncate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora::agent {
namespace {

TEST(SaturatingTruncate, TruncatesTowardZeroWithinRange) {
  EXPECT_EQ(saturatingTruncate<int>(2.9), 2);
  EXPECT_EQ(saturatingTruncate<int>(-2.9), -2);
  EXPECT_EQ(saturatingTruncate<int64_t>(52428800.9), 52428800);
  // 4294967295.5 is not below the uint32_t maximum, so it takes the upper-limit branch; truncation
  // would give the same value.
  EXPECT_EQ(saturatingTruncate<uint32_t>(4294967295.5), 4294967295u);
  EXPECT_EQ(saturatingTruncate<int>(2147483647.0), 2147483647);
  // -2^63 is exact as a double and equals the int64_t minimum, so the lower-limit branch returns
  // it.
  EXPECT_EQ(saturatingTruncate<int64_t>(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
}

TEST(SaturatingTruncate, SaturatesOutsideTheRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // 2^31 is one past int's maximum.
  EXPECT_EQ(saturatingTruncate<int>(2147483648.0), std::numeric_limits<int>::max());
  EXPECT_EQ(saturatingTruncate<int>(-1e300), std::numeric_limits<int>::min());
  // 2^63 is also what the int64_t maximum rounds to as a double, so the >= test catches it.
  EXPECT_EQ(saturatingTruncate<int64_t>(9223372036854775808.0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturatingTruncate<int64_t>(-inf), std::numeric_limits<int64_t>::min());
  // -0.5 is at or below 0, the unsigned minimum, so the result is 0.
  EXPECT_EQ(saturatingTruncate<uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturatingTruncate<uint32_t>(1e10), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(saturatingTruncate<int>(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace velmora::agent
