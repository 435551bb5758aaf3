#pragma once
// Whether this test program runs under a user-mode emulator. The cross trees run
// their tests under qemu-user, whose command line (cmake/toolchains/debian-multiarch.cmake)
// sets VH_TEST_EMULATOR to the emulator's name. A test that needs what emulation
// lacks skips itself, with the reason:
//   if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user cannot report exec failures";
#include <cstdlib>
#include <string_view>

namespace vhtest {

// The emulator's name ("qemu-i386"), empty when the program runs natively.
inline std::string_view emulator() {
  const char* name = std::getenv("VH_TEST_EMULATOR");
  return name != nullptr ? name : "";
}

inline bool underEmulation() { return !emulator().empty(); }

}  // namespace vhtest
