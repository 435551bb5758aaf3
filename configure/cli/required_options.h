#pragma once
// The options an action cannot run without, checked before its handler: each check
// reports on standard error and returns false when the run must end with 1.
#include "configure/action/tool_options.h"

namespace velmora::configure {

// -r: "option -I is required".
bool requireInstallXml(const ToolOptions& options);
// -w: the argument splits at an unescaped "=" ("expected a <path>=<value> string"),
// then -I as for -r.
bool requireXPathAssignment(const ToolOptions& options);
// -p: "option -d is required".
bool requirePostData(const ToolOptions& options);

}  // namespace velmora::configure
