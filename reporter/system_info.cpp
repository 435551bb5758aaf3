/*
 * Builds one SystemInfo by calling the probes and product readers in a fixed order, each filling
 * its own fields from the paths and objects in GatheringSources. It also reads installed module
 * names from the daemon configuration, maps a detected cloud provider to a display name, and
 * writes the collected fields as labelled lines. gatherSystemInfo dereferences the wsl,
 * hardwareIds and bpf pointers of its sources, so none of them may be null. It never calls the
 * platform reader in the sources.
 */
#include "reporter/system_info.h"

#include <nlohmann/json.hpp>

#include "agent/config/daemon_config.h"
#include "agent/fs/file_text.h"
#include "reporter/system/environment_probes.h"

namespace velmora::agent::kelvo {

SystemInfo gatherSystemInfo(const GatheringSources& sources) {
  SystemInfo info;
  getDeviceInfo(info.deviceClass, info.deviceType, info.isVirtualMachine, sources.paths, *sources.wsl);
  getCpuDescription(info.cpuModel, sources.paths);
  getRamSize(info.ramSize, sources.paths);
  getOsInfo(info.osType, info.osName, info.osVersion, info.machineArchitecture, sources.paths);
  getHardwareId(info.hardwareId, info.hardwareIdHash, *sources.hardwareIds);
  sources.product.productInfo(info.productName, info.productId, info.productVersion, info.productLocale,
                              info.updateRing);
  sources.product.companyInfo(info.companyId, info.companyChainIds, info.consoleHardwareId);
  sources.product.consoleInfo(info.ecsName, info.consoleType);
  getInstalledFeatures(info.installedFeatures, sources.installDir);
  info.btfSupported = isBtfSupported(*sources.bpf);
  isLsmBpfSupported(info.lsmBpfSupported, sources.paths, *sources.bpf);
  detectFirewall(info.firewallName);
  info.iptablesPresent = hasIptables();
  detectCgroupVersion(info.cgroupVersion, sources.paths);
  detectContainerPlatforms(info.containerPlatforms);
  return info;
}

void getInstalledFeatures(std::set<std::string>& features, const std::string& installDir) {
  std::string text;
  if (!readBoundedFile(installDir + "/" + kDaemonConfigFile, text)) return;
  // The null callback and false turn off exceptions for syntax errors, so unparsable text gives a
  // discarded value instead of throwing. The next line turns that into an empty result.
  const nlohmann::json config = nlohmann::json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object() || !config.contains("modules")) return;
  const nlohmann::json& modules = config["modules"];
  if (!modules.is_object() && !modules.is_array()) return;
  // Iterating an object visits its values, so "modules" may be a map keyed by anything or a plain
  // array. Entries that are not objects, or that lack "installed", are skipped. An installed
  // module without "name" is skipped too.
  for (const nlohmann::json& module : modules) {
    if (!module.is_object() || !module.contains("installed")) continue;
    // Names are only inserted, so entries already in features stay and duplicate names collapse
    // into one.
    if (module["installed"].get<bool>() && module.contains("name")) features.insert(module["name"].get<std::string>());
  }
}

std::string platformDisplayName(const PlatformDetection& platform) {
  if (platform.detected) {
    // Matching is exact and case-sensitive: "AWS", or any other string, gives "Unknown". So does
    // an undetected platform, whatever its provider holds.
    if (platform.provider == "gcp") return "Google Cloud";
    if (platform.provider == "azure") return "Azure";
    if (platform.provider == "aws") return "AWS";
  }
  return "Unknown";
}

std::ostream& formatSystemInfo(std::ostream& out, const SystemInfo& info) {
  // The bools print as 1 or 0 because boolalpha is never set here. ramSize is printed as a bare
  // number followed by " GB".
  out << "\ndevice type: " << info.deviceClass << "\ndevice brand and model: " << info.deviceType
      << "\ndevice is VM: " << info.isVirtualMachine << "\nCPU description: " << info.cpuModel
      << "\nRAM size: " << info.ramSize << " GB"
      << "\nOS type: " << info.osType << "\nOS name: " << info.osName << "\nOS version: " << info.osVersion
      << "\nOS architecture: " << info.machineArchitecture << "\nhardware ID: " << info.hardwareId
      << "\nhardware ID hash: " << info.hardwareIdHash << "\nproduct name: " << info.productName
      << "\nproduct ID: " << info.productId << "\nproduct version: " << info.productVersion
      << "\nproduct locale: " << info.productLocale << "\nQV company ID: " << info.companyId
      << "\nQV hardware ID: " << info.consoleHardwareId << "\nQV product type: " << info.consoleType
      << "\nQV ECS name: " << info.ecsName << "\nupdate ring: " << info.updateRing
      << "\nBTF supported: " << info.btfSupported << "\nLSM BPF supported: " << info.lsmBpfSupported
      << "\nfirewall: " << info.firewallName << "\niptables: " << info.iptablesPresent
      << "\ncgroup version: " << info.cgroupVersion;
  return out;
}

}  // namespace velmora::agent::kelvo
