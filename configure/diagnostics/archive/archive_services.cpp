#include "configure/diagnostics/archive/support_archive.h"
#include "configure/logging/logging_control.h"
#include "configure/services/control_host.h"
#include "configure/services/service_control.h"

namespace velmora::configure {

// The product service through the system's service manager, and the product's debug
// logging, switched off by the same edit as --disablelogs without its own stop.
ArchiveServices productArchiveServices(std::ostream& err) {
  const LoggingFlags off;
  return {
      [] { return controlServices(false); },
      [] { return controlServices(true); },
      [off] { return loggingNeedsChange(off); },
      [off, &err] { setLogging(off, err); },
  };
}

}  // namespace velmora::configure
