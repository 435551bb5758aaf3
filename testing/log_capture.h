#pragma once
// Records what is logged through the process-wide logger while it lives: installs a
// recording logger at the given level and removes it again at the end.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/log/logger.h"

namespace vhtest {

class LogCapture {
 public:
  using Entry = std::pair<int, std::string>;  // level, text

  explicit LogCapture(int level = velmora::agent::LOG_LEVEL_ALL) : entries_(std::make_shared<std::vector<Entry>>()) {
    auto logger = std::make_unique<Recorder>(entries_);
    logger->level = level;
    velmora::agent::globalLogger.install(std::move(logger));
  }
  ~LogCapture() { velmora::agent::globalLogger.reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Entry>& entries() const { return *entries_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& entry : *entries_) out.push_back(entry.second);
    return out;
  }
  void clear() { entries_->clear(); }

 private:
  class Recorder : public velmora::agent::Logger {
   public:
    explicit Recorder(std::shared_ptr<std::vector<Entry>> entries) : Logger("capture"), entries_(std::move(entries)) {}
    void log(int lineLevel, const std::string& text) override {
      if (lineLevel <= level) entries_->emplace_back(lineLevel, text);
    }
    void write(const velmora::agent::LogRecord& record) override { log(record.level, record.message); }

   private:
    std::shared_ptr<std::vector<Entry>> entries_;
  };

  std::shared_ptr<std::vector<Entry>> entries_;
};

}  // namespace vhtest
