/*
 * Runs the forensic-artifacts action by collecting the pack and ignores its options.
 */
#include "configure/diagnostics/forensic/forensic_action.h"

#include "configure/diagnostics/forensic/forensic_pack.h"

namespace velmora::configure {

int handleForensicArtifacts(const ToolOptions&) { return collectForensicArtifacts(); }

}  // namespace velmora::configure
