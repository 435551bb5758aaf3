#pragma once
#include "configure/action/tool_options.h"

namespace velmora::configure {

// --forensic-artifacts: collects the forensic pack; takes no value and no option.
int handleForensicArtifacts(const ToolOptions& options);

}  // namespace velmora::configure
