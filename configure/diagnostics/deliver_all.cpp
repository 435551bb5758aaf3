/*
 * Builds the support archive with the options' default and keep settings.
 */
#include "configure/diagnostics/deliver_all.h"

#include "configure/diagnostics/support_archive.h"

namespace velmora::configure {

int handleDeliverAll(const ToolOptions& options) {
  return createSupportArchive(options.archiveDefault, options.archiveKeep);
}

}  // namespace velmora::configure
