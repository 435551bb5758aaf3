#pragma once
// Captures the lines of the process-wide logger for a test; installed for the
// object's lifetime (the process-wide logger is reset afterwards).
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/log/logger.h"

namespace vhtest {

class LogCapture {
 public:
  explicit LogCapture(int level = velmora::agent::LOG_LEVEL_ALL) {
    auto logger = std::make_unique<Capturing>();
    logger->level = level;
    logger_ = logger.get();
    velmora::agent::globalLogger.install(std::move(logger));
  }
  ~LogCapture() { velmora::agent::globalLogger.reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines so far, each with its level.
  std::vector<std::pair<int, std::string>> lines() const {
    std::lock_guard lock(logger_->mutex);
    return logger_->lines;
  }
  // The texts logged at exactly this level.
  std::vector<std::string> texts(int level) const {
    std::vector<std::string> out;
    for (const auto& [lineLevel, text] : lines()) {
      if (lineLevel == level) out.push_back(text);
    }
    return out;
  }
  // True when some line holds the text.
  bool contains(std::string_view text) const {
    for (const auto& line : lines()) {
      if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(logger_->mutex);
    logger_->lines.clear();
  }

 private:
  struct Capturing : velmora::agent::Logger {
    Capturing() : Logger("test") {}
    void log(int lineLevel, const std::string& text) override {
      std::lock_guard lock(mutex);
      lines.emplace_back(lineLevel, text);
    }
    void write(const velmora::agent::LogRecord& record) override { log(record.level, record.message); }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
  };
  Capturing* logger_;
};

}  // namespace vhtest
