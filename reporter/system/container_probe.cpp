// Which container platforms are installed, from their version commands.
#include <array>
#include <string>
#include <vector>

#include "agent/process/shell_command.h"
#include "reporter/system/environment_probes.h"

namespace velmora::agent::kelvo {

namespace {

// One platform with its probe commands; the platform is listed when any one of them succeeds.
struct ContainerPlatform {
  const char* name;
  std::vector<const char*> commands;  // tried in order until one succeeds
};

const std::vector<ContainerPlatform>& containerPlatforms() {
  // Table order is the order of the output list, whatever order the programs are found in.
  static const std::vector<ContainerPlatform> table = {
      {"podman", {"podman --version"}},
      {"docker", {"docker --version", "dockerd --version"}},
      {"lxc", {"lxc-info --version", "lxc-ls --version"}},
      {"systemd-nspawn", {"systemd-nspawn --version"}},
      {"containerd", {"containerd --version", "ctr --version"}},
      {"k8s", {"kubelet --version", "kubeadm version"}},
      {"openshift", {"oc version --client", "crc version", "openshift-install version"}},
  };
  return table;
}

}  // namespace

// Clears the list, then adds each platform at most once. A platform's later command runs only
// after the earlier ones failed, e.g. docker failing and dockerd succeeding lists "docker" once.
void detectContainerPlatforms(std::vector<std::string>& platforms, std::chrono::milliseconds timeLimit) {
  platforms.clear();
  for (const ContainerPlatform& platform : containerPlatforms()) {
    for (const char* command : platform.commands) {
      if (commandSucceeds(command, timeLimit)) {
        platforms.emplace_back(platform.name);
        break;
      }
    }
  }
}

}  // namespace velmora::agent::kelvo
