#include "configure/logrelay/log_relay.h"

#include <istream>
#include <string>

#include "agent/host/ascii_text.h"
#include "agent/host/utf8_text.h"
#include "agent/log/logger.h"

namespace velmora::configure {
namespace {

void logText(int level, const std::string& text) {
  if (agent::Logger* logger = agent::admittingLogger(level)) logger->log(level, text);
}

bool isBlank(char c) { return agent::kAsciiWhiteSpace.find(c) != std::string_view::npos; }

// Where a full buffer of a line is cut: before the blanks at its end (the line may
// end after them, and they are trimmed then) and before a character cut short, so
// that the pieces of a line joined give the trimmed line back. A buffer of blanks
// only is logged whole: holding back more would make memory grow with the line.
std::size_t splitPoint(const std::string& buffer) {
  const std::size_t text = buffer.find_last_not_of(agent::kAsciiWhiteSpace);
  if (text == std::string::npos) return buffer.size();
  const std::size_t whole = agent::wholeUtf8Prefix(std::string_view(buffer).substr(0, text + 1));
  return whole == 0 ? buffer.size() : whole;
}

}  // namespace

int relayLevelOf(const std::string& priority) {
  if (agent::equalsIgnoringCase(priority, "error")) return agent::LOG_LEVEL_ERROR;
  if (agent::equalsIgnoringCase(priority, "warn")) return agent::LOG_LEVEL_WARNING;
  return agent::LOG_LEVEL_INFO;
}

void relayLoggerLines(int level, std::istream& in) {
  std::streambuf* input = in.rdbuf();
  if (input == nullptr) return;
  std::string buffer;    // the part of the line not logged yet, its leading blanks skipped
  bool started = false;  // a character of this line was read
  bool split = false;    // pieces of this line are logged: an empty rest adds no line
  const auto endLine = [&] {
    buffer.erase(buffer.find_last_not_of(agent::kAsciiWhiteSpace) + 1);  // npos + 1: all
    if (!split || !buffer.empty()) logText(level, buffer);
    buffer.clear();
    started = split = false;
  };
  // One character at a time: each line is logged as soon as it arrives, not when a
  // buffer fills.
  for (int c = input->sbumpc(); c != std::char_traits<char>::eof(); c = input->sbumpc()) {
    if (c == '\n') {
      endLine();
      continue;
    }
    started = true;
    if (buffer.empty() && !split && isBlank(static_cast<char>(c))) continue;
    buffer.push_back(static_cast<char>(c));
    if (buffer.size() == kMaxRelayedLineLength) {
      const std::size_t cut = splitPoint(buffer);
      logText(level, buffer.substr(0, cut));
      buffer.erase(0, cut);
      split = true;
    }
  }
  if (started) endLine();  // a last line without a line end counts
}

int handleRelayLogger(const ToolOptions& options, const ToolStreams& streams) {
  relayLoggerLines(relayLevelOf(options.loggerPriority), streams.in);
  return 1;
}

}  // namespace velmora::configure
