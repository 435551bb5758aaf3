// Log lines on standard output.
#include <iostream>

#include "agent/host/host_name.h"
#include "agent/log/logger.h"

namespace velmora::agent {

ConsoleLogger::ConsoleLogger(std::string identText) : Logger(std::move(identText)) {}

void ConsoleLogger::log(int lineLevel, const std::string& text) {
  if (lineLevel > level) return;
  try {
    emit(LogRecord{currentLogTime(), hostName(), ident, 0, 0, lineLevel, text});
  } catch (...) {
    // A line that cannot be written is lost; logging never fails its caller.
  }
}

void ConsoleLogger::write(const LogRecord& record) {
  if (record.level > level) return;
  try {
    emit(record);
  } catch (...) {
  }
}

void ConsoleLogger::emit(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  writeLine(std::cout, record.time, record.host, record.ident, record.pid, record.tid, record.level, record.message);
  std::cout.flush();
}

}  // namespace velmora::agent
