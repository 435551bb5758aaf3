// The daemon configuration's part of the logging control.
#include <exception>
#include <ostream>

#include "agent/config/config.h"
#include "agent/config/daemon_config.h"
#include "configure/files/component_file.h"
#include "configure/logging/logging_editors.h"
#include "configure/services/module_config.h"

namespace velmora::configure {
namespace {

std::string daemonConfigPath(const std::string& installDir) { return installDir + "/" + agent::kDaemonConfigFile; }

std::unique_ptr<agent::Config> loadDaemonConfig(const std::string& installDir) {
  // A new Config is created on each call, so each editor edits what the previous one saved.
  return agent::createConfig(daemonConfigPath(installDir));
}

// Saves the edited configuration; a save that fails is reported and the other edits go on.
bool saveDaemonConfig(agent::Config& config, const std::string& installDir, std::ostream& err) {
  try {
    // Only save errors are caught here; the caller gets false and setLogging goes on with its
    // other editors.
    config.save();
    return true;
  } catch (const std::exception& e) {
    reportComponentWriteFailure(daemonConfigPath(installDir), e.what(), err);
    return false;
  }
}

}  // namespace

bool setLogRotation(bool enable, const std::string& installDir, std::ostream& err) {
  const auto config = loadDaemonConfig(installDir);
  // Enabling sets rotation to size 104857600 and 10 files; disabling sets 52428800 and 3, not
  // whatever the file held before.
  config->set("/log/rotateSize", enable ? 104857600 : 52428800);
  config->set("/log/rotateCount", enable ? 10 : 3);
  return saveDaemonConfig(*config, installDir, err);
}

bool setDaemonLogLevel(bool enable, bool trace, const std::string& installDir, std::ostream& err) {
  const auto config = loadDaemonConfig(installDir);
  // Both flags give trace, exactly one gives debug, neither gives info; setLogging's trace-only
  // disable passes (false, true) and so leaves debug.
  const char* level = enable && trace ? "trace" : enable || trace ? "debug" : "info";
  config->set("/log/level", level);
  // The audit module's IPC log level takes the same value, but only when findModulePath returns a
  // non-empty path.
  if (const std::string audit = findModulePath(*config, "audit"); !audit.empty())
    config->set(audit + "/ipc/logLevel", level);
  return saveDaemonConfig(*config, installDir, err);
}

}  // namespace velmora::configure
