#pragma once
#include "configure/action/tool_options.h"

namespace velmora::configure {

// --deliverall[=default|keep]: the support archive.
int handleDeliverAll(const ToolOptions& options);

}  // namespace velmora::configure
