#pragma once
// Whether this test program runs under a user-mode emulator. The cross trees run
// their tests under qemu-user, whose command line (cmake/toolchains/debian-multiarch.cmake)
// sets VH_TEST_EMULATOR to the emulator's name. A test that needs what emulation
// lacks skips itself, with the reason:
//   if (vhtest::underEmulation()) GTEST_SKIP() << "qemu-user cannot report exec failures";
#include <cstdlib>

namespace vhtest {

inline bool underEmulation() {
  const char* emulator = std::getenv("VH_TEST_EMULATOR");
  return emulator != nullptr && *emulator != '\0';
}

}  // namespace vhtest
