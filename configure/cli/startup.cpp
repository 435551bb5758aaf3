#include "configure/cli/startup.h"

#include <memory>

#include "agent/host/host_dirs.h"
#include "agent/http/tls_settings.h"
#include "agent/log/logger.h"
#include "agent/process/search_path.h"
#include "agent/process/standard_streams.h"
#include "agent/settings/store/settings_store.h"
#include "configure/diagnostics/archive/crash_tables.h"
#include "configure/diagnostics/forensic/forensic_command_table.h"
#include "configure/distro/distro_info.h"

namespace velmora::configure {

void initToolGlobals() {
  // First, so that nothing opened below takes a standard descriptor.
  agent::prepareStandardStreams();
  // Before anything can start a program: the tool runs as root.
  agent::restrictProcessSearchPath();
  initDistroFamilies();
  initForensicCommandTable();
  // The state-key file's path locates the installation directory now, so both are
  // fixed before the entry point.
  agent::allowedTlsCiphers();
  agent::stateFilePath();
  agent::userConfigPrefix();
  agent::caBundlePath();
  agent::initHostDirs();
  auto console = std::make_unique<agent::ConsoleLogger>("daemon");
  console->level = agent::LOG_LEVEL_WARNING;
  agent::globalLogger.install(std::move(console));
  initCrashTables();
}

}  // namespace velmora::configure
