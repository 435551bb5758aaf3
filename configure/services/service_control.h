#pragma once
// The service stop and start are configure/servicectl/'s. This header stays for the
// support archive, which names it and stops and starts with the process's own streams,
// until the archive includes configure/servicectl/service_control.h itself.
#include "configure/action/tool_streams.h"
#include "configure/servicectl/service_control.h"

namespace velmora::configure {

// controlServices with std::cout and std::cerr.
inline int controlServices(bool start) { return controlServices(start, processStreams()); }

}  // namespace velmora::configure
