#pragma once
// Whether objects that live until the process ends are freed at exit.

namespace velmora::agent {

// True in builds with a leak checker, which must see everything freed for its
// reports to mean something. Elsewhere a large structure that lives until exit is
// left to the kernel: freeing it piece by piece is work that nothing observes.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kFreeAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool kFreeAtExit = true;
#else
inline constexpr bool kFreeAtExit = false;
#endif
#else
inline constexpr bool kFreeAtExit = false;
#endif

}  // namespace velmora::agent
