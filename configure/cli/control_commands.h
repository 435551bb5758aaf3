#pragma once
// The product-control and logging actions of the command line.
#include "configure/action/tool_options.h"

namespace velmora::configure {

int handleRestart(const ToolOptions& options);        // --restart
int handlePrintModules(const ToolOptions& options);   // --print-modules
int handleNetworkMonitor(const ToolOptions& options);  // --enableeti, --disableeti
int handleFirewall(const ToolOptions& options);       // --enablefirewall, --disablefirewall
int handleToggleLogs(const ToolOptions& options);     // --enablelogs, --disablelogs, --fromFK

}  // namespace velmora::configure
