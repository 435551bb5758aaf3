#pragma once
// --restart: the product's security service stopped and started again.
#include <optional>
#include <string>

#include "agent/process/search_path.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Stop, one second's pause, start, the service manager's lines on the streams. 0, or
// kActionFailed with "failed to stop services" or "failed to start services" on err.
int restartServices(const ToolStreams& streams,
                    const std::optional<std::string>& searchPath = agent::environmentSearchPath());

int handleRestart(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
