// Log lines on standard output.
#include <iostream>

#include "agent/log/logger.h"

namespace velmora::agent {

ConsoleLogger::ConsoleLogger(std::string identText) : Logger(std::move(identText)) {}

void ConsoleLogger::log(int lineLevel, const std::string& text) {
  guarded(lineLevel, [&] { emit(recordNow(lineLevel, text)); });
}

void ConsoleLogger::write(const LogRecord& record) {
  guarded(record.level, [&] { emit(record); });
}

void ConsoleLogger::emit(const LogRecord& record) {
  std::lock_guard lock(mutex_);
  writeLine(std::cout, record);
  std::cout.flush();
}

}  // namespace velmora::agent
