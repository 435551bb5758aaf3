#pragma once
// --logger: every line of standard input becomes one line of the tool's log file.
#include <cstddef>
#include <iosfwd>
#include <string>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// The longest line relayed as one log line. A longer input line is split into
// lines of this length, so that an endless line cannot exhaust memory and no text
// is lost.
inline constexpr size_t kMaxRelayedLineLength = 16384;

// The level a --logger-priority selects: "error" 0, "warn" 1, anything else 2
// (info), compared without regard to case.
int relayLevelOf(const std::string& priority);

// Reads the input to its end (or a read error) and logs each line, trimmed of
// white space, at the level through the process-wide logger when it admits it.
void relayLoggerLines(int level, std::istream& in);

// The action: relays streams.in at the priority's level; always 1.
int handleRelayLogger(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
