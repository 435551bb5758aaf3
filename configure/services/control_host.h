#pragma once
// What the product-control and logging actions take from the machine, defaulted to
// this machine's; tests pass a fixture installation, search path and root.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "agent/config/daemon_config.h"
#include "agent/host/install_dir.h"
#include "agent/process/search_path.h"

namespace velmora::configure {

// The running kernel's release (uname), or nothing when it cannot be read.
std::optional<std::string> unameRelease();

struct ControlHost {
  std::string installDir = agent::installPath();
  // Where systemctl is looked for (PATH); nothing when unset.
  std::optional<std::string> searchPath = agent::environmentSearchPath();
  std::function<std::optional<std::string>()> kernelRelease = unameRelease;
  // The root of the file system that holds "/sdk_log.ini".
  std::filesystem::path rootDir = "/";

  // <install>/etc/quorind.json
  std::string daemonConfigPath() const { return installDir + "/" + agent::kDaemonConfigFile; }
};

}  // namespace velmora::configure
