/*
 * Restarts the service: a ServiceStop stops it when it is constructed, a one-second pause follows,
 * then its start() brings it back, and each failure returns kActionFailed with a line on err.
 */
#include "configure/services/restart_services.h"

#include <chrono>
#include <ostream>
#include <thread>

#include "configure/action/exit_status.h"
#include "configure/servicectl/service_control.h"

namespace velmora::configure {

int restartServices(const ToolStreams& streams, const std::optional<std::string>& searchPath) {
  ServiceStop stop(streams, searchPath);
  if (stop.stopStatus() != 0) {
    streams.err << "failed to stop services\n";
    return kActionFailed;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // resumes after interruptions
  if (stop.start() != 0) {
    streams.err << "failed to start services\n";
    return kActionFailed;
  }
  return 0;
}

// The options are unused, and the search path is the header's default.
int handleRestart(const ToolOptions&, const ToolStreams& streams) { return restartServices(streams); }

}  // namespace velmora::configure
