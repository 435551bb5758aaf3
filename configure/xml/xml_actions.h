#pragma once
// The -r and -w actions; their required options are checked before they run.
#include "configure/action/tool_options.h"

namespace velmora::configure {

int handleXPathRead(const ToolOptions& options);
// The argument splits (checked before): its path trimmed of white space, its value as given.
int handleXPathWrite(const ToolOptions& options);

}  // namespace velmora::configure
