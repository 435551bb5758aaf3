/*
 * Tests the chassis table directly, and getDeviceInfo through fixture trees holding DMI,
 * hypervisor and WSL files. Each getDeviceInfo case compares the three outputs and the error-level
 * log lines, with their tag prefix, against its expectations. A separate test shows that WSL is
 * logged at debug level only once across two calls sharing one WslDetection.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "reporter/system/machine_info.h"
#include "testing/fixture_tree.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

TEST(DeviceClassForChassis, ByTheChassisTable) {
  // Boundaries on both sides of each range, 2/3 and 29/30, plus the largest 32-bit value, which
  // also gives an empty class.
  const std::map<unsigned long, std::string> expected = {
      {0, ""},         {1, ""},        {2, ""},         {3, "desktop"},    {7, "desktop"},
      {8, "laptop"},   {9, "laptop"},  {10, "laptop"},  {11, "tablet"},    {12, "desktop"},
      {13, "desktop"}, {14, "laptop"}, {15, "desktop"}, {16, "laptop"},    {17, "desktop"},
      {29, "desktop"}, {30, ""},       {31, ""},        {4294967295ul, ""}};
  for (const auto& [type, deviceClass] : expected) EXPECT_EQ(deviceClassForChassis(type), deviceClass) << type;
}

constexpr char kDmi[] = "sys/devices/virtual/dmi/id/";

struct DeviceCase {
  const char* name;
  std::map<std::string, std::string> files;
  std::string deviceClass;
  std::string deviceType;
  bool virtualMachine;
  std::vector<std::string> errors;  // level-0 lines after the tag
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

// An empty argument leaves that file out, so a case can drop one file.
std::map<std::string, std::string> dmi(const std::string& chassis, const std::string& vendor,
                                       const std::string& product) {
  std::map<std::string, std::string> files;
  if (!chassis.empty()) files[std::string(kDmi) + "chassis_type"] = chassis;
  if (!vendor.empty()) files[std::string(kDmi) + "sys_vendor"] = vendor;
  if (!product.empty()) files[std::string(kDmi) + "product_name"] = product;
  return files;
}

// Adds one more file, such as the hypervisor or WSL marker, to a copy of the map.
std::map<std::string, std::string> with(std::map<std::string, std::string> files, const std::string& path,
                                        const std::string& content) {
  files[path] = content;
  return files;
}

class GetDeviceInfo : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(GetDeviceInfo, FromTheFirmwareIdentity) {
  const DeviceCase& c = GetParam();
  FixtureTree tree(c.files);
  vhtest::ScopedEnv distro("WSL_DISTRO_NAME", std::nullopt);
  vhtest::LogCapture log;
  WslDetection wsl(tree.paths());
  // "stale" outputs and a VM flag set opposite to the expectation make every case prove each field
  // was written.
  std::string deviceClass = "stale", deviceType = "stale";
  bool virtualMachine = !c.virtualMachine;
  getDeviceInfo(deviceClass, deviceType, virtualMachine, tree.paths(), wsl);
  EXPECT_EQ(deviceClass, c.deviceClass);
  EXPECT_EQ(deviceType, c.deviceType);
  EXPECT_EQ(virtualMachine, c.virtualMachine);
  std::vector<std::string> expected;
  // Error lines carry the KELVO_COMMON tag prefix.
  for (const std::string& error : c.errors) expected.push_back("KELVO_COMMON: " + error);
  EXPECT_EQ(log.texts(LOG_LEVEL_ERROR), expected);
}

// chassis_not_a_number shows that a parse failure leaves both fields empty and logs the exception
// text. The five- and six-letter cases pin the VMware prefix length. The WSL case's garbage
// chassis proves nothing is parsed under WSL.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetDeviceInfo,
    ::testing::Values(
        DeviceCase{"laptop", dmi("9\n", "LENOVO\n", "20XW0055GE\n"), "laptop", "LENOVO 20XW0055GE", false, {}},
        DeviceCase{"tablet_without_line_feeds",
                   dmi("11", "Microsoft Corporation", "Surface Pro"),
                   "tablet",
                   "Microsoft Corporation Surface Pro",
                   false,
                   {}},
        DeviceCase{"no_class",
                   dmi("31\n", "QEMU\n", "Standard PC (Q35 + ICH9, 2009)\n"),
                   "",
                   "QEMU Standard PC (Q35 + ICH9, 2009)",
                   false,
                   {}},
        DeviceCase{"chassis_not_a_number",
                   dmi("Other\n", "Acme\n", "Box\n"),
                   "",
                   "",
                   false,
                   {"caught std::exception | type: std::invalid_argument | what(): stoul"}},
        DeviceCase{"vendor_without_product",
                   dmi("3\n", "Acme\n", ""),
                   "desktop",
                   "",
                   false,
                   {"cannot determine device brand and model"}},
        DeviceCase{"no_dmi_at_all",
                   {},
                   "",
                   "",
                   false,
                   {"cannot determine device type", "cannot determine device brand and model"}},
        DeviceCase{"guest_type_whatever_the_product",
                   with(dmi("1\n", "Xen\n", "HVM domU\n"), "sys/hypervisor/guest_type", "HVM\n"),
                   "",
                   "Xen HVM domU",
                   true,
                   {}},
        DeviceCase{"vmware_any_case",
                   dmi("1\n", "VMware, Inc.\n", "VMware Virtual Platform\n"),
                   "",
                   "VMware, Inc. VMware Virtual Platform",
                   true,
                   {}},
        DeviceCase{"vmware_lower_case", dmi("1\n", "v\n", "vmware7,1\n"), "", "v vmware7,1", true, {}},
        DeviceCase{"five_letters_are_not_enough", dmi("3\n", "X\n", "VMwar\n"), "desktop", "X VMwar", false, {}},
        DeviceCase{"six_letters_suffice", dmi("3\n", "X\n", "VMWARE\n"), "desktop", "X VMWARE", true, {}},
        DeviceCase{"wsl_reads_no_chassis",
                   with(dmi("garbage\n", "Acme\n", "Box\n"), "proc/sys/fs/binfmt_misc/WSLInterop", ""),
                   "",
                   "WSL",
                   true,
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two calls on one WslDetection, detected here through proc/version, give a single debug line.
TEST(GetDeviceInfoWsl, LogsTheDetectionOnceAtDebugLevel) {
  FixtureTree tree(testing::Files{{"proc/version", "Linux version 5.15.90.1-microsoft-standard-WSL2\n"}});
  vhtest::LogCapture log;
  WslDetection wsl(tree.paths());
  std::string deviceClass, deviceType;
  bool virtualMachine = false;
  getDeviceInfo(deviceClass, deviceType, virtualMachine, tree.paths(), wsl);
  getDeviceInfo(deviceClass, deviceType, virtualMachine, tree.paths(), wsl);
  // All levels are compared, so no error is logged either: under WSL the missing DMI files are
  // never read.
  EXPECT_EQ(log.lines(),
            (std::vector<vhtest::LogCapture::Line>{{LOG_LEVEL_DEBUG, "KELVO_COMMON: detected WSL environment"}}));
  EXPECT_EQ(deviceType, "WSL");
  EXPECT_TRUE(virtualMachine);
}

}  // namespace
}  // namespace velmora::agent::kelvo
