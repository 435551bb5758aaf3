#include "configure/log_relay.h"

#include "agent/log/logger.h"
#include "configure/text_trim.h"

namespace velmora::configure {
namespace {

void logLine(int level, const std::string& line) {
  if (agent::Logger* logger = agent::admittingLogger(level)) logger->log(level, trimSpace(line));
}

}  // namespace

int relayLevelOf(const std::string& priority) {
  if (equalsIgnoringCase(priority, "error")) return agent::LOG_LEVEL_ERROR;
  if (equalsIgnoringCase(priority, "warn")) return agent::LOG_LEVEL_WARNING;
  return agent::LOG_LEVEL_INFO;
}

void relayLoggerLines(int level, std::istream& in) {
  std::streambuf* input = in.rdbuf();
  if (input == nullptr) return;
  std::string line;
  bool justSplit = false;  // a line end right after a split ends the split line, not an empty one
  // One character at a time: each line is logged as soon as it arrives, not when a
  // buffer fills.
  for (int c = input->sbumpc(); c != std::char_traits<char>::eof(); c = input->sbumpc()) {
    if (c == '\n') {
      if (!justSplit) logLine(level, line);
      line.clear();
      justSplit = false;
      continue;
    }
    justSplit = false;
    line.push_back(static_cast<char>(c));
    if (line.size() == kMaxRelayedLineLength) {
      logLine(level, line);
      line.clear();
      justSplit = true;
    }
  }
  if (!line.empty()) logLine(level, line);  // a last line without a line end counts
}

int handleRelayLogger(const ToolOptions& options) {
  relayLoggerLines(relayLevelOf(options.loggerPriority));
  return 1;
}

}  // namespace velmora::configure
