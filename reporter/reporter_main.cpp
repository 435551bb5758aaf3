#include "reporter/reporter_main.h"

#include <exception>
#include <string>
#include <vector>

#include "agent/config/config_impl.h"
#include "agent/config/daemon_config.h"
#include "agent/host/install_dir.h"
#include "agent/logsetup/logger_setup.h"
#include "reporter/event_builder.h"
#include "reporter/event_sending.h"

namespace velmora::agent::kelvo {
namespace {
constexpr const char* kLoggerName = "vhaur";
}  // namespace

void setUpReporterLogger(const std::filesystem::path& installDir) {
  try {
    const ConfigImpl config((installDir / kDaemonConfigFile).string());
    configureLogger(config, kLoggerName, "", installDir);
  } catch (const std::exception&) {
    // The daemon's file may be absent or name a logger this program cannot open; the
    // event is still reported through the logger in force.
  }
}

int reporterMain(int argc, char** argv) {
  setUpReporterLogger(installPath());
  const std::vector<std::string> args(argv, argv + argc);
  std::unique_ptr<BasicEvent> event = buildEvent(args);
  if (!event) return 1;
  return sendEvent(std::move(event));
}

}  // namespace velmora::agent::kelvo
