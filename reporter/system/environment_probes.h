#pragma once
// Probes of what the machine offers the security product: host firewall, iptables,
// control-group hierarchy, container platforms and kernel BPF features. Each answers
// from files, libbpf or shell commands, never throws on an expected failure and logs
// nothing.
#include <chrono>
#include <string>
#include <vector>

#include "reporter/system/bpf_functions.h"
#include "reporter/system/system_paths.h"

namespace velmora::agent::kelvo {

// How long one probe command may run (each shell-command probe takes it as a
// defaulted parameter): a command that hangs (a firewall tool waiting
// on its daemon) is killed then and counts as failed, so the event is still sent.
inline constexpr std::chrono::seconds kProbeTimeLimit{5};

// True when "systemctl is-active --quiet <name>" or, failing that,
// "service <name> status" exits with 0.
bool isServiceActive(const std::string& name, std::chrono::milliseconds timeLimit = kProbeTimeLimit);

// Sets firewallName to the first of ufw, firewalld, shorewall, shorewall6, ferm and
// firehol found active; leaves it unchanged (the caller's "none") otherwise.
void detectFirewall(std::string& firewallName, std::chrono::milliseconds timeLimit = kProbeTimeLimit);

// True when "iptables --version" exits with 0.
bool hasIptables(std::chrono::milliseconds timeLimit = kProbeTimeLimit);

// "v2+v1", "v1", "v2" or "none" from the mount table (/proc/mounts, else /etc/mtab),
// "failed" when neither opens.
void detectCgroupVersion(std::string& cgroupVersion, const SystemPaths& paths = {});

// Clears the list, then appends each installed container platform in probe order.
void detectContainerPlatforms(std::vector<std::string>& platforms,
                              std::chrono::milliseconds timeLimit = kProbeTimeLimit);

// Sets supported to true when the kernel accepts BPF security-module programs and
// "bpf" is among the active security modules; leaves it untouched otherwise.
void isLsmBpfSupported(bool& supported, const SystemPaths& paths = {}, const BpfFunctions& bpf = libbpfFunctions());

// True when the running kernel's BPF type information can be loaded.
bool isBtfSupported(const BpfFunctions& bpf = libbpfFunctions());

}  // namespace velmora::agent::kelvo
