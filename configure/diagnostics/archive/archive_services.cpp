#include "configure/diagnostics/archive/support_archive.h"
#include "configure/logging/logging_control.h"
#include "configure/servicectl/service_control.h"

namespace velmora::configure {

// The product service through the system's service manager, and the product's debug
// logging, switched off by the same edit as --disablelogs without its own stop.
ArchiveServices productArchiveServices(const ToolStreams& streams) {
  const LoggingFlags off;
  return {
      [&streams] { return controlServices(false, streams); },
      [&streams] { return controlServices(true, streams); },
      [off] { return loggingNeedsChange(off); },
      [off, &streams] { setLogging(off, streams.err); },
  };
}

}  // namespace velmora::configure
