#pragma once
// What one gathering of the common fields collects about the machine, the product and
// its console, and where it collects it from.
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "reporter/system/bpf_functions.h"
#include "reporter/system/machine_info.h"
#include "reporter/system/system_paths.h"
#include "reporter/system/wsl_detection.h"

namespace velmora::agent::kelvo {

struct SystemInfo {
  std::string deviceClass;
  std::string deviceType;
  std::string cpuModel;
  uint32_t ramSize = 0;  // GiB
  std::string osType;
  std::string osName;
  std::string osVersion;
  std::string machineArchitecture;
  std::string hardwareId;
  std::string hardwareIdHash;
  std::string productName;
  uint32_t productId = 0;
  std::string productVersion;
  std::string productLocale;
  bool isVirtualMachine = false;
  std::string companyId;
  std::vector<std::string> companyChainIds;
  std::string consoleHardwareId;
  std::string consoleType;
  std::set<std::string> installedFeatures;
  std::string ecsName;
  std::string updateRing;
  bool btfSupported = false;
  bool lsmBpfSupported = false;
  std::string firewallName = "none";
  bool iptablesPresent = false;
  std::string cgroupVersion = "none";
  std::vector<std::string> containerPlatforms;
};

// The cloud provider as the platform detection found it.
struct PlatformDetection {
  bool detected = false;
  std::string provider;  // "aws", "gcp", "azure"
};

// The product, company and console readers, each filling its outputs.
struct ProductSources {
  // display name, product id, version, locale, update ring
  std::function<void(std::string&, uint32_t&, std::string&, std::string&, std::string&)> productInfo;
  // company id, company chain (appended to), console hardware id
  std::function<void(std::string&, std::vector<std::string>&, std::string&)> companyInfo;
  // console server name, console type
  std::function<void(std::string&, std::string&)> consoleInfo;
};

// Where a gathering reads from. Production describes the real machine; tests give a
// fixture tree, an installation directory and sources of their own.
struct GatheringSources {
  SystemPaths paths;
  std::string installDir;
  std::function<PlatformDetection()> platform;
  ProductSources product;
  const BpfFunctions* bpf = &libbpfFunctions();
  WslDetection* wsl = &processWslDetection();
  HardwareIdCache* hardwareIds = &processHardwareIdCache();
};

// Fills a SystemInfo in the order of the common fields' sources. Throws what a source
// throws (the hardware-identity library, a malformed module list).
SystemInfo gatherSystemInfo(const GatheringSources& sources);

// The names of the modules that <installDir>/etc/quorind.json lists as installed. A
// missing or unparsable file gives none; a module whose "installed" is not a boolean,
// or an installed one whose "name" is not a string, throws nlohmann::json::type_error.
void getInstalledFeatures(std::set<std::string>& features, const std::string& installDir);

// "Google Cloud", "Azure" or "AWS" for a detected provider, else "Unknown".
std::string platformDisplayName(const PlatformDetection& platform);

// The SystemInfo for the debug log: one "\n<label><value>" per field, lists left out.
std::ostream& formatSystemInfo(std::ostream& out, const SystemInfo& info);

}  // namespace velmora::agent::kelvo
