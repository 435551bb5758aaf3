#pragma once
// Whether this process's network namespace holds the loopback interface alone, as the
// one the test command creates (unshare -n) does: nothing run here can reach another
// machine, nor a cloud instance-metadata address.
#include <filesystem>
#include <system_error>

namespace vhtest {

inline bool networkIsLoopbackOnly() {
  std::error_code error;
  bool loopback = false;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
    if (entry.path().filename() != "lo") return false;
    loopback = true;
  }
  return !error && loopback;
}

}  // namespace vhtest
