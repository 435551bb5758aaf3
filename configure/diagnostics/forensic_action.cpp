/*
 * Runs the forensic artifacts action; the options it is given are ignored.
 */
#include "configure/diagnostics/forensic_action.h"

#include "configure/diagnostics/forensic_pack.h"

namespace velmora::configure {

int handleForensicArtifacts(const ToolOptions&) { return collectForensicArtifacts(); }

}  // namespace velmora::configure
