#pragma once
// Stopping and starting the product's security service through the system's service
// manager, for the actions that change what it reads.
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/process/search_path.h"
#include "configure/action/exit_status.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

using agent::absoluteSearchDirs;
using agent::environmentSearchPath;

// "<dir>/<name>" of the first folder of the search path a child gets (childSearchPath)
// where it may be executed, or empty when there is none (also for an unset search path).
std::string findProgram(const std::string& name, const std::optional<std::string>& searchPath);

// The shell command lines that start or stop the service, run one after the other;
// the first one's status is the result. With systemctl's path (one quoted word):
// "<sc> start quorin", or "<sc> stop quorin" then "<sc> reset-failed quorin-daemon".
// Without it: "service quorin start" or "service quorin stop".
std::vector<std::string> serviceCommandLines(bool start, const std::string& systemctl);

// Starts (true) or stops (false) the product service with the systemctl found on the
// search path, else with "service". The commands run through /bin/sh, each leading its
// own process group so that an interrupt from the terminal does not cut a stop or start
// halfway (nor does an interrupt guard), with the hang-up signal ignored and with PATH reduced to its absolute components (the fixed default
// when none is left). What they print reaches streams.out and streams.err: a stream
// that is the process's own (std::cout, std::cerr) is the command's own descriptor, as
// what the service manager prints and how it ends depend on what is behind it (a
// terminal, a reader that has gone); any other stream gets it through a pipe. Returns 0,
// kActionFailed, or the exit status of the failed start or stop.
int controlServices(bool start, const ToolStreams& streams,
                    const std::optional<std::string>& searchPath = environmentSearchPath());

// A stop of the product service for the length of a change: the destructor starts the
// service again when the stop succeeded and start() has not run (a thrown load or save
// included), and SIGINT, SIGTERM and SIGHUP are held from before the stop until the
// start has run, so that the product's protection is never left off. A signal that
// arrived meanwhile takes effect afterwards, once the start has said on streams.err
// that the action was completed first. The service manager's lines go to the
// streams as controlServices says; a start of the destructor that fails says
// "failed to start services" on streams.err.
class ServiceStop {
 public:
  explicit ServiceStop(const ToolStreams& streams, std::optional<std::string> searchPath = environmentSearchPath());
  ~ServiceStop();
  ServiceStop(const ServiceStop&) = delete;
  ServiceStop& operator=(const ServiceStop&) = delete;

  // The stop's status; non-zero means nothing was stopped for good and nothing will be started.
  int stopStatus() const { return stopStatus_; }
  // Starts the service again (once) and returns the start's status.
  int start();

 private:
  void release();
  // The held signal that arrived meanwhile, or 0.
  int heldInterrupt() const;

  ToolStreams streams_;
  std::optional<std::string> searchPath_;
  int stopStatus_ = 0;
  bool pending_ = false;  // stopped, not started again yet
  bool holding_ = false;
  sigset_t previousMask_;
};

}  // namespace velmora::configure
