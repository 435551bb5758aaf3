#pragma once
#include "configure/tool_options.h"

namespace velmora::configure {

// Runs the chosen action with the option values it needs; returns its exit value.
// Exceptions of the action pass to the caller.
int runAction(const ToolOptions& options);

}  // namespace velmora::configure
