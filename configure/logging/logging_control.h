#pragma once
// --enablelogs and --disablelogs: the product's debug logging, spread over the
// configuration files of its components, brought into one defined state with the
// product service stopped.
#include <iosfwd>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/services/control_host.h"

namespace velmora::configure {

// The three logging flags: enable, extended and trace.
struct LoggingFlags {
  bool enable = false;
  bool extended = false;
  bool trace = false;
};

// Whether the component files do not show the requested state yet. Throws when the
// daemon configuration cannot be loaded.
bool loggingNeedsChange(const LoggingFlags& flags, const ControlHost& host = {});

// Edits the component files for the state, without service control. False when an
// edit failed (its message is on err); the other edits are still made.
bool setLogging(const LoggingFlags& flags, std::ostream& err, const ControlHost& host = {});

// The action: unless skipPreCheck, "logging is already enabled|disabled" and 0 when
// nothing needs to change; otherwise stop, edit, start. 0, or the failed stop's or
// start's status with "failed to stop services" or "failed to start services"; 1
// when a component file could not be written (each edit stands alone: one whose save
// fails is reported and the others go on), after the service was started again.
// A daemon configuration that fails to load throws, after the service was started
// again when it had been stopped; so does, before the service is stopped, a
// JSON file to edit that is nested deeper than the configuration loader reads.
// Messages go to err, the service manager's lines to the streams.
int toggleLogging(const LoggingFlags& flags, bool skipPreCheck, const ToolStreams& streams,
                  const ControlHost& host = {});

// --enablelogs and --disablelogs with their forms, and --fromFK.
int handleToggleLogs(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
