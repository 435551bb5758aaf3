#pragma once
// Where the reporter's probes and machine information find the kernel, firmware and
// distribution files. Production uses the defaults; tests point them at fixture trees.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::agent::kelvo {

struct SystemPaths {
  std::filesystem::path proc = "/proc";  // cpuinfo, meminfo, mounts, version, sys/...
  std::filesystem::path sys = "/sys";    // hypervisor, DMI identity, security modules
  std::filesystem::path etc = "/etc";    // mtab and the release files other than os-release
  // The prefix of "/etc/os-release": the value of ZKM_HOST_DIR as it stands when the
  // paths are made, unchanged (unset counts as empty).
  std::string osReleaseRoot = hostDirVariable();

  static std::string hostDirVariable() {
    const char* value = std::getenv("ZKM_HOST_DIR");
    return value != nullptr ? value : "";
  }
};

}  // namespace velmora::agent::kelvo
