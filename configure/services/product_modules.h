#pragma once
// Product-module actions: the network monitor's ETI switch (--enableeti,
// --disableeti), the firewall module (--enablefirewall, --disablefirewall) and the
// list of installed modules (--print-modules).
#include <iosfwd>
#include <optional>
#include <string>

#include "configure/action/exit_status.h"
#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"
#include "configure/services/control_host.h"

namespace velmora::configure {

// Whether a kernel release ("5.15.3-amd64") is at least 5.9; nothing when it does
// not start with a number.
std::optional<bool> kernelSupportsEti(const std::string& release);

// Switches the network monitor's "useeti" with the service stopped around the change.
// 0, kActionFailed (kernel release unreadable), kNotSupported (module not
// installed, kernel older than 5.9, no network monitor in this build) or the status of
// a failed stop or start, with its message on streams (the kernel's age on out, the
// rest on err, the service manager's lines on both). Throws when the daemon configuration cannot be loaded (before
// anything is stopped) or saved (after the service was started again).
int setEtiEnabled(bool enable, const ToolStreams& streams, const ControlHost& host = {});

// Switches the firewall module's "installed" the same way; an absent entry counts as
// installed and is appended when disabling. Messages go to err, the service manager's
// lines to the streams.
int setFirewallEnabled(bool enable, const ToolStreams& streams, const ControlHost& host = {});

// Prints on out the sorted, unique names of the installed modules, each followed by a
// blank, then a line end. kActionFailed with "parse error at byte <n>" when the configuration
// is not JSON. Entries whose "installed" is not a boolean or whose "name" is not a
// string are left out with a message on err.
int printModules(const ToolStreams& streams, const ControlHost& host = {});

// --enableeti/--disableeti, --enablefirewall/--disablefirewall and --print-modules on
// this machine.
int handleNetworkMonitor(const ToolOptions& options, const ToolStreams& streams);
int handleFirewall(const ToolOptions& options, const ToolStreams& streams);
int handlePrintModules(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
