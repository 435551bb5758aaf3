#pragma once
#include "configure/action/tool_options.h"

namespace velmora::configure {

// Runs the chosen action from its row of the option table: the required-option check,
// then its handler; returns its exit value. Exceptions of
// the handler pass to the caller.
int runAction(const ToolOptions& options);

}  // namespace velmora::configure
