// The daemon configuration's part of the logging control.
#include "agent/config/config.h"
#include "agent/config/daemon_config.h"
#include "configure/logging/logging_editors.h"
#include "configure/services/module_config.h"

namespace velmora::configure {
namespace {

std::unique_ptr<agent::Config> loadDaemonConfig(const std::string& installDir) {
  return agent::createConfig(installDir + "/" + agent::kDaemonConfigFile);
}

}  // namespace

void setLogRotation(bool enable, const std::string& installDir) {
  const auto config = loadDaemonConfig(installDir);
  config->set("/log/rotateSize", enable ? 104857600 : 52428800);
  config->set("/log/rotateCount", enable ? 10 : 3);
  config->save();
}

void setDaemonLogLevel(bool enable, bool trace, const std::string& installDir) {
  const auto config = loadDaemonConfig(installDir);
  const char* level = enable && trace ? "trace" : enable || trace ? "debug" : "info";
  config->set("/log/level", level);
  if (const std::string audit = findModulePath(*config, "audit"); !audit.empty())
    config->set(audit + "/ipc/logLevel", level);
  config->save();
}

}  // namespace velmora::configure
