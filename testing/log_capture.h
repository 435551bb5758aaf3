#pragma once
// Installs a process-wide logger that keeps every admitted line in memory, for
// tests that assert on log output; the previous logger is dropped, none is left
// installed afterwards.
#include <algorithm>
#include <memory>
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
    auto logger = std::make_unique<Capturing>(lines_);
    logger->level = level;
    velmora::agent::globalLogger.install(std::move(logger));
  }
  ~LogCapture() { velmora::agent::globalLogger.reset(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  struct Line {
    int level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(lines_->mutex);
    return lines_->lines;
  }
  // The lines as (level, text) pairs, for comparing whole logs at once.
  using Entry = std::pair<int, std::string>;
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    for (const Line& line : lines()) out.emplace_back(line.level, line.text);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Line& line : lines()) out.push_back(line.text);
    return out;
  }
  // The texts of the lines written at this level.
  std::vector<std::string> texts(int level) const {
    std::vector<std::string> out;
    for (const Line& line : lines())
      if (line.level == level) out.push_back(line.text);
    return out;
  }
  // True when some line holds the text.
  bool contains(std::string_view text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.text.find(text) != std::string::npos; });
  }
  // How many lines start with the prefix.
  size_t count(const std::string& prefix) const {
    const auto all = lines();
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.text.rfind(prefix, 0) == 0; }));
  }
  void clear() {
    std::lock_guard lock(lines_->mutex);
    lines_->lines.clear();
  }

 private:
  struct Store {
    std::mutex mutex;
    std::vector<Line> lines;
  };
  class Capturing : public velmora::agent::Logger {
   public:
    explicit Capturing(std::shared_ptr<Store> store) : Logger("capture"), store_(std::move(store)) {}
    void log(int lineLevel, const std::string& text) override {
      if (lineLevel > level) return;
      std::lock_guard lock(store_->mutex);
      store_->lines.push_back({lineLevel, text});
    }
    void write(const velmora::agent::LogRecord& record) override { log(record.level, record.message); }

   private:
    std::shared_ptr<Store> store_;
  };
  std::shared_ptr<Store> lines_ = std::make_shared<Store>();
};

}  // namespace vhtest
