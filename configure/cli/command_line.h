#pragma once
// The tool's command line: one pass of getopt over the option table's rows.
#include <optional>
#include <string>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

struct ParsedCommandLine {
  ToolOptions options;
  // Set when parsing itself ends the run (-h, -V, a bad --logger-pid).
  std::optional<int> exitStatus;
};

// Parses the command line as the tool's entry point does; -h and -V print at once,
// and what an option's value makes the run end with, through streams. getopt
// itself reports unknown options and missing arguments on the process's standard
// error.
ParsedCommandLine parseCommandLine(int argc, char** argv, const ToolStreams& streams);

// The program path that -h prints and the default logger ident is taken from.
std::string programPath(int argc, char** argv);

}  // namespace velmora::configure
