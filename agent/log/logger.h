#pragma once
// The logger interface, its three implementations and the process-wide logger.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "agent/fs/folder_trust.h"
#include "agent/fs/path_walk.h"

namespace velmora::agent {

// Levels: 0 error, 1 warning, 2 info, 3 debug, 4 trace; a logger at 5 writes everything.
enum LogLevel : int {
  LOG_LEVEL_ERROR = 0,
  LOG_LEVEL_WARNING = 1,
  LOG_LEVEL_INFO = 2,
  LOG_LEVEL_DEBUG = 3,
  LOG_LEVEL_TRACE = 4,
  LOG_LEVEL_ALL = 5
};

struct LogTime {
  int64_t milliseconds = 0;
  std::tm local{};  // broken-down local time with its UTC offset
};

struct LogRecord {
  LogTime time;
  std::string host;
  std::string ident;
  int32_t pid = 0;  // 0: the writer's own process id
  int32_t tid = 0;  // 0: the writer's own thread id
  int32_t level = 0;
  std::string message;
};

LogTime currentLogTime();
void formatLogTimestamp(std::ostream& out, const LogTime& time);
void logLevelName(std::ostream& out, int level);
// The system-log priority of a level.
int sysLogPriority(int level);

class Logger {
 public:
  virtual ~Logger() = default;
  // Write one line of text at the level; never throws.
  virtual void log(int level, const std::string& text) = 0;
  // Write a line prepared elsewhere; never throws.
  virtual void write(const LogRecord& record) = 0;
  virtual void setRotateSize(uint64_t) {}
  virtual void setRotateCount(int) {}

  int32_t level = LOG_LEVEL_WARNING;
  std::string ident;
  int32_t fixedPid = 0;  // when non-zero, written in place of the process and thread ids

 protected:
  explicit Logger(std::string identText) : ident(std::move(identText)) {}
  // Runs emit when the level is admitted; a failure loses the line, never reaching the caller.
  template <typename Emit>
  void guarded(int lineLevel, Emit&& emit) noexcept {
    if (lineLevel > level) return;
    try {
      emit();
    } catch (...) {
    }
  }
  // A record for a line of this logger now: time and host taken before any lock.
  LogRecord recordNow(int lineLevel, const std::string& text) const;
  // Writes one complete line (time, host, ident, ids, level name, text) and flushes.
  void writeLine(std::ostream& out, const LogRecord& record) const;
};

class ConsoleLogger : public Logger {
 public:
  explicit ConsoleLogger(std::string ident);
  void log(int level, const std::string& text) override;
  void write(const LogRecord& record) override;

 private:
  void emit(const LogRecord& record);
  std::mutex mutex_;
};

class FileLogger : public Logger {
 public:
  // Opens the file for appending; a file it creates gets mode 0600. Under rule (see
  // openEntry) only a regular file of the effective user's is logged to: Always for a
  // file named on a command line, wherever it is; ByFolder for a product's own log,
  // which an administrator may have made a link in a root-only folder.
  // Throws std::runtime_error "failed to open log file '<path>'".
  FileLogger(std::string ident, std::filesystem::path path, EntryRule rule = EntryRule::Always);
  ~FileLogger() override;
  void log(int level, const std::string& text) override;
  void write(const LogRecord& record) override;
  void setRotateSize(uint64_t bytes) override { rotateSize = bytes; }
  void setRotateCount(int count) override { rotateCount = count; }

  const std::filesystem::path path;
  uint64_t rotateSize = 52428800;
  int32_t rotateCount = 3;
  // Where the logger says, once, that its file could not be rotated: standard error.
  int fallbackFd = 2;

 private:
  friend void rotateLogFiles(FileLogger& logger);
  void emit(const LogRecord& record);
  // Opens the file for appending and close-on-exec, relative to the folder the walk of
  // path reached; a file this call creates gets mode 0600 through its own descriptor.
  // Returns false when it cannot be opened.
  bool openStream();
  void closeStream();
  // A rotation that could not move the live file aside (error): empties it, so that the
  // file stays within rotateSize, or else tries the next rotation only a further
  // rotateSize on; says so on fallbackFd the first time.
  void keepWithinLimit(int error);
  const EntryRule rule_;
  // The folder holding path's last name, held from the first open: rotation lists,
  // renames, removes and reopens through it, never by path again. No folder when the
  // walk failed.
  WalkedEntry entry_;

  std::mutex mutex_;
  int fd_ = -1;  // -1: the stream failed; lines are lost until a reopen succeeds
  uint64_t nextRotation_ = 0;  // no rotation is tried below this position
  bool toldUnrotated_ = false;
};

// Keeps the newest rotateCount - 1 rotated files, then moves the live file aside
// and reopens it. Called under the logger's mutex.
void rotateLogFiles(FileLogger& logger);

class SysLogLogger : public Logger {
 public:
  explicit SysLogLogger(std::string ident);
  ~SysLogLogger() override;
  void log(int level, const std::string& text) override;
  void write(const LogRecord& record) override;
};

// The process-wide logger. Constant-initialised, so it is usable during static
// initialisation and outlives every dynamically initialised object.
class GlobalLogger {
 public:
  constexpr GlobalLogger() = default;
  ~GlobalLogger() { reset(); }
  GlobalLogger(const GlobalLogger&) = delete;
  GlobalLogger& operator=(const GlobalLogger&) = delete;

  Logger* get() const { return logger_; }
  Logger* operator->() const { return logger_; }
  explicit operator bool() const { return logger_ != nullptr; }
  // Stores the new logger first, then destroys the old one.
  void install(std::unique_ptr<Logger> logger);
  void reset() { install(nullptr); }

 private:
  Logger* logger_ = nullptr;
};

extern GlobalLogger globalLogger;

// The logger a message of this level goes to, or null when it is not admitted.
inline Logger* admittingLogger(int level) {
  Logger* logger = globalLogger.get();
  return logger != nullptr && logger->level >= level ? logger : nullptr;
}

}  // namespace velmora::agent
