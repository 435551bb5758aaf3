#pragma once
// How many runs a race test makes. The race is between the kernel's renames and the
// tool's own calls, alike in every tree; where each run takes several times longer
// (under emulation or the address sanitizer) a tree makes a quarter of the runs, at
// least three, and the native tree makes them all.
#include "testing/emulation.h"

namespace vhtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

inline int racingRuns(int native) {
  if (!underEmulation() && !kAddressSanitized) return native;
  return native / 4 > 3 ? native / 4 : 3;
}

}  // namespace vhtest
