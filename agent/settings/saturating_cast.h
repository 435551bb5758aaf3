#pragma once
// Floating-point to integer conversion that truncates toward zero and clamps values
// outside the target's range (NaN gives 0), where a plain cast is undefined.
#include <cmath>
#include <concepts>
#include <limits>

namespace velmora::agent {

template <std::integral T>
T saturatingCast(double value) {
  if (std::isnan(value)) return 0;
  // Both limits are powers of two (or zero) and convert to double exactly.
  constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double highExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value <= low) return std::numeric_limits<T>::min();
  if (value >= highExclusive) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace velmora::agent
