/*
 * Forwards the restart, module-listing, network-monitor, firewall and logging actions to their
 * service functions. Each passes only the option fields that function needs and returns its result
 * as the exit value.
 */
#include "configure/cli/control_commands.h"

#include "configure/logging/logging_control.h"
#include "configure/services/product_modules.h"
#include "configure/services/service_control.h"

namespace velmora::configure {

int handleRestart(const ToolOptions&) { return restartServices(); }

int handlePrintModules(const ToolOptions&) { return printModules(); }

int handleNetworkMonitor(const ToolOptions& options) { return setEtiEnabled(options.networkMonitorEnable); }

int handleFirewall(const ToolOptions& options) { return setFirewallEnabled(options.firewallEnable); }

int handleToggleLogs(const ToolOptions& options) {
  // The three logging switches go as one braced value: enable, extended, trace. --fromFK sets
  // skipLoggingPreCheck.
  return toggleLogging({options.logsEnable, options.logsExtended, options.logsTrace}, options.skipLoggingPreCheck);
}

}  // namespace velmora::configure
