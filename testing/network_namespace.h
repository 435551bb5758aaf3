#pragma once
// Whether this process's network namespace holds the loopback interface alone, as the
// one the test command creates (unshare -n) does: nothing run here can reach another
// machine, nor a cloud instance-metadata address.
#include <fstream>
#include <string>

namespace vhtest {

inline bool networkIsLoopbackOnly() {
  // /proc/net shows the reading process's namespace (a sysfs mount may show another's).
  std::ifstream devices("/proc/net/dev");
  std::string line;
  bool loopback = false;
  for (int header = 0; header < 2 && std::getline(devices, line); ++header) {
  }
  while (std::getline(devices, line)) {
    const size_t colon = line.find(':');
    const size_t start = line.find_first_not_of(' ');
    if (colon == std::string::npos || start >= colon) return false;
    if (line.substr(start, colon - start) != "lo") return false;
    loopback = true;
  }
  return loopback;
}

}  // namespace vhtest
