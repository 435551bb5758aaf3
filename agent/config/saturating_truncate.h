#pragma once
#include <cmath>
#include <concepts>
#include <limits>

namespace velmora::agent {

// A floating-point value truncated toward zero into an integer type. Values beyond
// the type's range give its nearest limit and NaN gives 0, where a plain conversion
// would be undefined.
template <std::integral Integer>
Integer saturatingTruncate(double value) {
  constexpr Integer lowest = std::numeric_limits<Integer>::min();
  constexpr Integer highest = std::numeric_limits<Integer>::max();
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(lowest)) return lowest;
  // The highest value of a 64-bit type rounds up to 2^63 (or 2^64) as a double.
  if (value >= static_cast<double>(highest)) return highest;
  return static_cast<Integer>(value);
}

}  // namespace velmora::agent
