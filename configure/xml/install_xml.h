#pragma once
// -r and -w: reading and changing the installation XML by XPath.
#include <iosfwd>
#include <string>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// -r: prints what the expression selects in the file on out; 0, or 1 with a message
// on err.
int runXPathRead(const std::string& expression, const std::string& file, bool fullPath, const ToolStreams& streams);

// Sets the content of every node the expression selects to value (stored
// literally) and replaces the file; 0, or 1 with a message on err. The file is left
// as it was by every failure.
int writeInstallXml(const std::string& file, const std::string& expression, const std::string& value,
                    std::ostream& err);

// -r and -w on the options (their required options are checked before they run). -w
// splits its argument (checked before) and sets its path, trimmed of white space, to
// its value as given.
int handleXPathRead(const ToolOptions& options, const ToolStreams& streams);
int handleXPathWrite(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
