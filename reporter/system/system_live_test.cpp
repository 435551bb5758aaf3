// The probes and machine information on the real machine: only the shape of each
// answer is checked, never its value.
#include <gtest/gtest.h>

#include <set>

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
  EXPECT_TRUE(std::set<std::string>({"", "desktop", "laptop", "tablet"}).count(deviceClass)) << deviceClass;
  if (processWslDetection().wslDetected()) {
    EXPECT_EQ(deviceType, "WSL");
  }
}

TEST(LiveMachine, CgroupVersionIsOneOfItsWords) {
  std::string version;
  detectCgroupVersion(version);
  EXPECT_TRUE(std::set<std::string>({"v2+v1", "v1", "v2", "none", "failed"}).count(version)) << version;
}

TEST(LiveMachine, BpfProbesAnswer) {
  bool lsm = false;
  isLsmBpfSupported(lsm);
  const bool btf = isBtfSupported();
  SUCCEED() << "lsm " << lsm << " btf " << btf;
}

}  // namespace
}  // namespace velmora::agent::kelvo
