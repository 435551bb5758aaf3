#pragma once
// The options an action cannot run without, checked before its handler: each check
// reports on err and returns false when the run must end with 1.
#include <iosfwd>

#include "configure/action/tool_options.h"

namespace velmora::configure {

// -r: "option -I is required".
bool requireInstallXml(const ToolOptions& options, std::ostream& err);
// -w: the argument splits at an unescaped "=" ("expected a <path>=<value> string"),
// then -I as for -r.
bool requireXPathAssignment(const ToolOptions& options, std::ostream& err);
// -p: "option -d is required".
bool requirePostData(const ToolOptions& options, std::ostream& err);

}  // namespace velmora::configure
