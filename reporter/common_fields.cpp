/*
 * Builds the common-fields JSON object from a SystemInfo and a RequestIdentity. Optional strings
 * and numbers go through setters that leave out empty strings and zero numbers. Booleans, the
 * qv_info members, update_ring and the three identity members are written whatever their value.
 * List members become arrays only when they hold at least one element.
 */
#include "reporter/common_fields.h"

namespace velmora::agent::kelvo {

void setJsonString(nlohmann::json& object, const std::string& key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

// Because the argument is uint32_t, the member is stored as an unsigned JSON number, so ram_size
// 16 is written as unsigned 16.
void setJsonNumber(nlohmann::json& object, const std::string& key, uint32_t value) {
  if (value != 0) object[key] = value;
}

void setJsonBool(nlohmann::json& object, const std::string& key, bool value) { object[key] = value; }

nlohmann::json commonFieldsFrom(const SystemInfo& info, const RequestIdentity& identity) {
  nlohmann::json fields = nlohmann::json::object();
  setJsonString(fields, "device_class", info.deviceClass);
  setJsonString(fields, "device_type", info.deviceType);
  setJsonBool(fields, "is_virtual_machine", info.isVirtualMachine);
  setJsonString(fields, "cpu_model", info.cpuModel);
  setJsonNumber(fields, "ram_size", info.ramSize);
  setJsonString(fields, "os_type", info.osType);
  setJsonString(fields, "os_name", info.osName);
  setJsonString(fields, "os_version", info.osVersion);
  setJsonString(fields, "machine_architecture", info.machineArchitecture);
  setJsonString(fields, "anon_id", info.hardwareId);
  setJsonString(fields, "temp_device_id", info.hardwareIdHash);
  setJsonString(fields, "vh_display_name", info.productName);
  setJsonNumber(fields, "vh_product_id", info.productId);
  setJsonString(fields, "vh_product_version", info.productVersion);
  setJsonString(fields, "vh_locale", info.productLocale);
  // push_back on a missing member turns it into an array, so with no features the key is absent
  // rather than an empty array.
  for (const std::string& feature : info.installedFeatures) fields["features"].push_back(feature);
  // operator[] creates qv_info as an object; its four string members are set even when empty,
  // unlike the keys the setters guard.
  nlohmann::json& console = fields["qv_info"];
  console["company_id"] = info.companyId;
  console["hw_id"] = info.consoleHardwareId;
  console["type"] = info.consoleType;
  // Same rule as features: company_chain_id appears only with at least one id, in the order
  // companyChainIds yields them.
  for (const std::string& id : info.companyChainIds) console["company_chain_id"].push_back(id);
  console["ecs"] = info.ecsName;
  fields["update_ring"] = info.updateRing;
  fields["btf_supported"] = info.btfSupported;
  fields["lsm_bpf_supported"] = info.lsmBpfSupported;
  setJsonString(fields, "firewall", info.firewallName);
  fields["iptables"] = info.iptablesPresent;
  setJsonString(fields, "cgroup_version", info.cgroupVersion);
  for (const std::string& platform : info.containerPlatforms) fields["container_platform"].push_back(platform);
  fields["api_key"] = identity.apiKey;
  fields["sensor_name"] = identity.sensorName;
  fields["platform"] = identity.platformName;
  return fields;
}

}  // namespace velmora::agent::kelvo
