// Device class, brand and model, and the virtual-machine flag.
#include <exception>
#include <fstream>
#include <string>

#include "agent/fs/file_text.h"
#include "agent/host/ascii_text.h"
#include "agent/log/exception_text.h"
#include "agent/log/log.h"
#include "agent/log/log_tags.h"
#include "reporter/system/key_value_file.h"
#include "reporter/system/machine_info.h"

namespace velmora::agent::kelvo {

namespace {

// Directory of the DMI identity files, relative to the sys root of the given paths.
constexpr char kDmiDir[] = "devices/virtual/dmi/id";

// The first line of a DMI file through the line walk; empty when it cannot be opened.
std::string firstLineOf(const std::filesystem::path& path) {
  std::string value;
  std::ifstream file;
  // A file that cannot be opened leaves the value empty, which getDeviceInfo treats as missing.
  if (openInputFile(path.string(), file)) {
    forEachLine(file, [&value](const std::string& line) {
      value = line;
      return true;
    });
  }
  return value;
}

bool isVmwareProduct(const SystemPaths& paths) {
  std::string product;
  readFirstLine(paths.sys / kDmiDir / "product_name", product);  // quietly: empty when unreadable
  product = asciiLower(product);
  // A case-insensitive prefix test: "VMware Virtual Platform" matches, while "VMwar" is too short.
  return product.size() > 5 && product.starts_with("vmware");
}

}  // namespace

std::string deviceClassForChassis(unsigned long chassisType) {
  // Type codes 0 to 2 and 30 upward give an empty class: 1 gives "", 9 gives "laptop", 11 "tablet"
  // and 3 "desktop".
  if (chassisType <= 2 || chassisType >= 30) return "";
  switch (chassisType) {
    case 8:
    case 9:
    case 10:
    case 14:
    case 16:
      return "laptop";
    case 11:
      return "tablet";
    default:
      return "desktop";  // 3 to 7, 12, 13, 15 and 17 to 29
  }
}

void getDeviceInfo(std::string& deviceClass, std::string& deviceType, bool& isVirtualMachine, const SystemPaths& paths,
                   WslDetection& wsl) {
  deviceClass.clear();
  deviceType.clear();
  std::error_code ec;
  // The error_code overload makes an unreadable path count as absent rather than throw. The flag
  // is decided by guest_type first, then a VMware product name, then WSL.
  if (std::filesystem::exists(paths.sys / "hypervisor/guest_type", ec))
    isVirtualMachine = true;
  else if (isVmwareProduct(paths))
    isVirtualMachine = true;
  else
    isVirtualMachine = wsl.detectWslOnce();

  try {
    // Under WSL only "WSL" is reported and no DMI file is read, so the class stays empty.
    if (wsl.detectWslOnce()) {
      deviceType = "WSL";
      // firstReport keeps this debug line to one per WslDetection object across calls.
      if (wsl.firstReport()) VH_DEBUG(kCommonTag << "detected WSL environment");
      return;
    }
    const std::string chassis = firstLineOf(paths.sys / kDmiDir / "chassis_type");
    const std::string vendor = firstLineOf(paths.sys / kDmiDir / "sys_vendor");
    const std::string product = firstLineOf(paths.sys / kDmiDir / "product_name");
    // std::stoul throws std::invalid_argument on a non-number such as "Other". The catch below is
    // then reached before brand and model are set, so both stay empty.
    if (!chassis.empty())
      deviceClass = deviceClassForChassis(std::stoul(chassis));
    else
      VH_ERROR(kCommonTag << "cannot determine device type");
    // Brand and model need both files: "LENOVO" and "20XW0055GE" give "LENOVO 20XW0055GE".
    if (!vendor.empty() && !product.empty())
      deviceType = vendor + " " + product;
    else
      VH_ERROR(kCommonTag << "cannot determine device brand and model");
  } catch (const std::exception& e) {
    VH_ERROR(kCommonTag << caughtExceptionText(e));
  }
}

}  // namespace velmora::agent::kelvo
