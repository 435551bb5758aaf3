#include "reporter/startup.h"

#include <memory>

#include "agent/host/host_dirs.h"
#include "agent/host/install_dir.h"
#include "agent/http/tls_settings.h"
#include "agent/log/logger.h"
#include "agent/process/search_path.h"
#include "agent/process/standard_streams.h"
#include "agent/settings/store/settings_store.h"
#include "reporter/reporter_globals.h"

namespace velmora::agent::kelvo {

void initReporterGlobals() {
  // First, so that nothing opened below takes a standard descriptor.
  prepareStandardStreams();
  // Before anything can start a program: the probes run shell commands.
  restrictProcessSearchPath();
  caBundlePath();
  allowedTlsCiphers();
  initHostDirs();
  globalLogger.install(std::make_unique<ConsoleLogger>("daemon"));
  // Locates the installation directory now, so it is fixed before the entry point.
  stateFilePath();
  reporterInstallDir();
}

}  // namespace velmora::agent::kelvo
