#pragma once
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// Runs the chosen action from its row of the option table: the required-option check,
// then its handler, both writing through streams; returns its exit value. Exceptions
// of the handler pass to the caller.
int runAction(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
