#pragma once
#include <string>

#include "configure/action/tool_options.h"

namespace velmora::configure {

// Installs the file logger that every action logs through: the --logger file or
// the null device, the --logger-ident or the program's file name, level info.
// Throws std::runtime_error when the file cannot be opened.
void installToolLogger(const ToolOptions& options, const std::string& program);

}  // namespace velmora::configure
