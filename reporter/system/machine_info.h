#pragma once
// The machine's description for the common fields of a telemetry request. None of
// these fails towards its caller: what cannot be found stays empty or zero, with a
// "KELVO_COMMON: " log line. Results are cleared first.
#include <cstdint>
#include <mutex>
#include <string>

#include "reporter/system/system_paths.h"
#include "reporter/system/wsl_detection.h"

namespace velmora::agent::kelvo {

// The device class of an SMBIOS chassis type: "desktop", "laptop", "tablet" or empty.
std::string deviceClassForChassis(unsigned long chassisType);

// Device class and "<vendor> <product>" from the DMI identity ("WSL" and no class
// under WSL), and whether the machine is virtual.
void getDeviceInfo(std::string& deviceClass, std::string& deviceType, bool& isVirtualMachine,
                   const SystemPaths& paths = {}, WslDetection& wsl = processWslDetection());

// The first processor's description, from the x86 or the ARM processor table as the
// build's architecture says.
void getCpuDescription(std::string& description, const SystemPaths& paths = {});
// "<model name> | <vendor_id> Family <f> Model <m> Stepping <s>".
void getX86CpuDescription(std::string& description, const SystemPaths& paths = {});
// "<vendor> <core> | Architecture <a> Variant <v>", named from the ARM tables.
void getArmCpuDescription(std::string& description, const SystemPaths& paths = {});

// The vendor of an ARM implementer code, else "Implementer 0x<code>".
std::string getArmImplementerName(unsigned long implementer);
// The core of a part code under its implementer, else "0x<part>".
std::string getArmPartName(unsigned long implementer, unsigned long part);

// Memory size in GiB, rounded up past the whole GiB (MemTotal >> 20, plus 1); 0 when
// unknown.
void getRamSize(uint32_t& size, const SystemPaths& paths = {});

// "Linux", the distribution's pretty name (else the kernel's system name), the kernel
// release and the build's architecture word ("x64", "x86" or "arm64").
void getOsInfo(std::string& type, std::string& name, std::string& version, std::string& architecture,
               const SystemPaths& paths = {});

// The hardware identity, kept once obtained.
struct HardwareIdCache {
  std::mutex mutex;
  std::string identity;  // only a non-empty identity is stored
};
HardwareIdCache& processHardwareIdCache();

// The hardware identity from the hardware-identity library and the upper-case
// hexadecimal MD5 of its bytes. Failures of the library reach the caller.
void getHardwareId(std::string& hardwareId, std::string& hash, HardwareIdCache& cache = processHardwareIdCache());

}  // namespace velmora::agent::kelvo
