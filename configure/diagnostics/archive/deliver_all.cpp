/*
 * Runs the deliver-all option by passing the archive mode flags to createSupportArchive and
 * returning its result.
 */
#include "configure/diagnostics/archive/deliver_all.h"

#include "configure/diagnostics/archive/support_archive.h"

namespace velmora::configure {

int handleDeliverAll(const ToolOptions& options) {
  return createSupportArchive(options.archiveDefault, options.archiveKeep);
}

}  // namespace velmora::configure
