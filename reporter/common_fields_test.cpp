// The common-fields object: presence rules and values, one SystemInfo per row.
#include "reporter/common_fields.h"

#include <gtest/gtest.h>

namespace velmora::agent::kelvo {
namespace {
using nlohmann::json;

// One identity used by every test; its three values must appear unchanged in every result.
const RequestIdentity kIdentity{"11111111-2222-3333-4444-555555555555", "com.varnholt.quorin", "Unknown"};

// The three identity keys, merged into each expected object with update().
json identityFields() {
  return {{"api_key", kIdentity.apiKey}, {"sensor_name", kIdentity.sensorName}, {"platform", kIdentity.platformName}};
}

TEST(CommonFields, EmptyValuesLeaveOutOnlyTheOptionalKeys) {
  // A default SystemInfo still yields the always-written keys: booleans false, qv_info's four
  // strings and update_ring empty. firewall and cgroup_version come out as "none" from
  // SystemInfo's defaults. company_chain_id, features and container_platform are absent.
  json expected = {
      {"is_virtual_machine", false}, {"qv_info", {{"company_id", ""}, {"hw_id", ""}, {"type", ""}, {"ecs", ""}}},
      {"update_ring", ""},           {"btf_supported", false},
      {"lsm_bpf_supported", false},  {"firewall", "none"},
      {"iptables", false},           {"cgroup_version", "none"}};
  expected.update(identityFields());
  EXPECT_EQ(commonFieldsFrom(SystemInfo{}, kIdentity), expected);

  // The probes never leave these empty; if one did, the key would be left out.
  SystemInfo blank;
  // Emptying the two strings makes setJsonString drop them, so the same expected object less those
  // two keys must match.
  blank.firewallName.clear();
  blank.cgroupVersion.clear();
  expected.erase("firewall");
  expected.erase("cgroup_version");
  EXPECT_EQ(commonFieldsFrom(blank, kIdentity), expected);
}

TEST(CommonFields, EveryValueGoesToItsKey) {
  SystemInfo info;
  info.deviceClass = "laptop";
  info.deviceType = "Vendor Model";
  info.cpuModel = "cpu";
  info.ramSize = 16;
  info.osType = "Linux";
  info.osName = "Debian";
  info.osVersion = "6.1.0";
  info.machineArchitecture = "x64";
  info.hardwareId = "hw";
  info.hardwareIdHash = "HASH";
  info.productName = "Varnholt Guard Suite v2 ";
  info.productId = 2733;
  info.productVersion = "7.9.0.200306";
  info.productLocale = "en-US";
  info.isVirtualMachine = true;
  info.companyId = "company";
  info.companyChainIds = {"c2", "c1"};
  info.consoleHardwareId = "console-hw";
  info.consoleType = "cloud";
  // Assigned out of order, yet expected as "Alpha", "edr", "zeta": the result follows
  // installedFeatures' own iteration order, not the order written here.
  info.installedFeatures = {"zeta", "Alpha", "edr"};
  info.ecsName = "ecs";
  info.updateRing = "fast";
  info.btfSupported = true;
  info.lsmBpfSupported = true;
  info.firewallName = "ufw";
  info.iptablesPresent = true;
  info.cgroupVersion = "v2";
  // Unlike the features, container platforms keep the order given, podman before docker.
  info.containerPlatforms = {"podman", "docker"};
  json expected = {{"device_class", "laptop"},
                   {"device_type", "Vendor Model"},
                   {"is_virtual_machine", true},
                   {"cpu_model", "cpu"},
                   {"ram_size", 16},
                   {"os_type", "Linux"},
                   {"os_name", "Debian"},
                   {"os_version", "6.1.0"},
                   {"machine_architecture", "x64"},
                   {"anon_id", "hw"},
                   {"temp_device_id", "HASH"},
                   {"vh_display_name", "Varnholt Guard Suite v2 "},
                   {"vh_product_id", 2733},
                   {"vh_product_version", "7.9.0.200306"},
                   {"vh_locale", "en-US"},
                   {"features", {"Alpha", "edr", "zeta"}},
                   {"qv_info",
                    {{"company_id", "company"},
                     {"hw_id", "console-hw"},
                     {"type", "cloud"},
                     {"company_chain_id", {"c2", "c1"}},
                     {"ecs", "ecs"}}},
                   {"update_ring", "fast"},
                   {"btf_supported", true},
                   {"lsm_bpf_supported", true},
                   {"firewall", "ufw"},
                   {"iptables", true},
                   {"cgroup_version", "v2"},
                   {"container_platform", {"podman", "docker"}}};
  expected.update(identityFields());
  const json fields = commonFieldsFrom(info, kIdentity);
  EXPECT_EQ(fields, expected);
  // Equality alone does not tell signed from unsigned numbers, so these check that the uint32_t
  // setter stored unsigned ones.
  EXPECT_TRUE(fields["ram_size"].is_number_unsigned());
  EXPECT_TRUE(fields["vh_product_id"].is_number_unsigned());
}

// The skip rules also leave existing members alone, and non-empty values replace them.
TEST(CommonFields, SettersFollowTheirRules) {
  json object = {{"s", "old"}, {"n", 5}};
  // An empty string and a zero keep the old members "old" and 5 in place.
  setJsonString(object, "s", "");
  setJsonNumber(object, "n", 0);
  EXPECT_EQ(object, (json{{"s", "old"}, {"n", 5}}));
  setJsonString(object, "s", "new");
  // 4294967295 is the largest uint32_t and is stored exactly as given.
  setJsonNumber(object, "n", 4294967295u);
  // A false boolean is still written, unlike an empty string or a zero.
  setJsonBool(object, "b", false);
  EXPECT_EQ(object, (json{{"s", "new"}, {"n", 4294967295u}, {"b", false}}));
}

}  // namespace
}  // namespace velmora::agent::kelvo
