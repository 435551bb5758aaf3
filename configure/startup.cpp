#include "configure/startup.h"

#include <memory>

#include "agent/host/host_dirs.h"
#include "agent/host/install_dir.h"
#include "agent/http/curl_global.h"
#include "agent/log/logger.h"

namespace velmora::configure {

void initToolGlobals() {
  // Locates the installation directory now, so it is fixed before the entry point.
  agent::installPath();
  agent::initCurlGlobal();
  agent::initHostDirs();
  auto console = std::make_unique<agent::ConsoleLogger>("daemon");
  console->level = agent::LOG_LEVEL_WARNING;
  agent::globalLogger.install(std::move(console));
}

}  // namespace velmora::configure
