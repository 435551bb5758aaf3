// The probes and machine information on the real machine: only the shape of each
// answer is checked, never its value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "agent/fs/file_text.h"

#include "reporter/system/environment_probes.h"
#include "reporter/system/machine_info.h"
#include "reporter/system/wsl_detection.h"

namespace velmora::agent::kelvo {
namespace {

TEST(LiveMachine, OsInfoIsComplete) {
  std::string type, name, version, architecture;
  getOsInfo(type, name, version, architecture);
  EXPECT_EQ(type, "Linux");
  EXPECT_FALSE(name.empty());
  EXPECT_FALSE(version.empty());
  EXPECT_TRUE(std::set<std::string>({"x64", "x86", "arm64"}).count(architecture)) << architecture;
}

TEST(LiveMachine, MemoryAndProcessorAreKnown) {
  uint32_t size = 0;
  getRamSize(size);
  EXPECT_GT(size, 0u);
  std::string description;
  getCpuDescription(description);
  EXPECT_NE(description.find(" | "), std::string::npos) << description;
}

TEST(LiveMachine, DeviceInfoHasAKnownClass) {
  std::string deviceClass, deviceType;
  bool virtualMachine = false;
  getDeviceInfo(deviceClass, deviceType, virtualMachine);
  if (processWslDetection().wslDetected()) {
    EXPECT_EQ(deviceType, "WSL");
    return;
  }
  // A class only where the firmware names a chassis type that has one (3 to 29).
  std::string chassis;
  const bool chassisKnown = readWholeFile("/sys/devices/virtual/dmi/id/chassis_type", chassis);
  const unsigned long type = chassisKnown ? std::strtoul(chassis.c_str(), nullptr, 10) : 0;
  if (type >= 3 && type <= 29) {
    EXPECT_TRUE(std::set<std::string>({"desktop", "laptop", "tablet"}).count(deviceClass)) << chassis;
  } else {
    EXPECT_EQ(deviceClass, "") << chassis;
  }
}

// The mount table as the kernel shows it to this process, its file-system types read
// word by word: a readable table never gives "failed".
TEST(LiveMachine, CgroupVersionFollowsTheMountTable) {
  std::string mounts;
  ASSERT_TRUE(readWholeFile("/proc/self/mounts", mounts));
  bool v1 = false, v2 = false;
  std::istringstream lines(mounts);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string device, where, type;
    words >> device >> where >> type;
    v1 = v1 || type == "cgroup";
    v2 = v2 || type == "cgroup2";
  }
  std::string version;
  detectCgroupVersion(version);
  EXPECT_EQ(version, v1 && v2 ? "v2+v1" : v1 ? "v1" : v2 ? "v2" : "none");
}

// The answers checked against what the kernel shows: libbpf's own probe and the
// list of active security modules for the security-module programs, the kernel's
// type-information file for BTF (the first place libbpf loads it from).
TEST(LiveMachine, BpfProbesAgreeWithTheKernel) {
  std::string modules;
  const bool modulesKnown = readWholeFile("/sys/kernel/security/lsm", modules);
  const bool programsLoad = libbpf_probe_bpf_prog_type(BPF_PROG_TYPE_LSM, nullptr) == 1;
  for (const bool before : {false, true}) {
    bool lsm = before;
    isLsmBpfSupported(lsm);
    if (programsLoad && modulesKnown) {
      std::set<std::string> active;
      std::istringstream list(modules);
      for (std::string name; std::getline(list, name, ',');)
        active.insert(name.substr(0, name.find_last_not_of(" \n") + 1));
      EXPECT_EQ(lsm, active.count("bpf") == 1) << modules;
    } else {
      EXPECT_EQ(lsm, before) << "an unknown answer leaves the flag as it was";
    }
  }
  if (access("/sys/kernel/btf/vmlinux", R_OK) == 0) {
    EXPECT_TRUE(isBtfSupported());
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
