// Level names, time stamps and the common line layout of the loggers.
#include <sys/syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "agent/log/host_name.h"
#include "agent/log/logger.h"

namespace velmora::agent {

void logLevelName(std::ostream& out, int level) {
  static const char* const names[] = {"error", "warning", "info", "debug", "trace"};
  out << (level >= 0 && level <= 4 ? names[level] : "???");
}

int sysLogPriority(int level) {
  // Trace shares LOG_DEBUG, the lowest syslog priority, and an out-of-range level gets LOG_EMERG.
  static const int priorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
  return level >= 0 && level <= 4 ? priorities[level] : LOG_EMERG;
}

LogTime currentLogTime() {
  LogTime time;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &time.local) == nullptr) {
    // If the clock or the local-time conversion fails, a zeroed LogTime is returned.
    return LogTime{};
  }
  // Nanoseconds are truncated to milliseconds: 123456789 ns gives 123.
  time.milliseconds = now.tv_nsec / 1000000;
  return time;
}

void formatLogTimestamp(std::ostream& out, const LogTime& time) {
  char buffer[32];
  size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &time.local);
  // tm_gmtoff is in seconds east of UTC: -19800 gives sign '-', 19800/3600 = 5 hours and 1800/60 =
  // 30 minutes, so "-05:30".
  long offset = time.local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = std::labs(offset);
  snprintf(buffer + length, sizeof buffer - length, ".%03ld%c%02ld:%02ld", static_cast<long>(time.milliseconds), sign,
           offset / 3600, offset % 3600 / 60);
  out << buffer;
}

void Logger::writeLine(std::ostream& out, const LogRecord& r) const {
  formatLogTimestamp(out, r.time);
  // A non-zero fixedPid replaces both ids; otherwise the record's ids are used, and a zero one
  // falls back to the writer's own getpid() or gettid().
  out << ' ' << r.host << ' ' << r.ident << '['
      << (fixedPid != 0 ? fixedPid
          : r.pid != 0  ? r.pid
                        : getpid())
      << "]["
      << (fixedPid != 0 ? fixedPid
          : r.tid != 0  ? r.tid
                        : gettid())
      << "]: ";
  logLevelName(out, r.level);
  out << ": " << r.message << '\n';
}

LogRecord Logger::recordNow(int lineLevel, const std::string& text) const {
  // pid and tid stay 0, so writeLine fills in the writing thread's own ids.
  return LogRecord{currentLogTime(), hostName(), ident, 0, 0, lineLevel, text};
}

GlobalLogger globalLogger;

// reset() passes null here, which leaves the global empty; deleting a null old pointer does
// nothing.
void GlobalLogger::install(std::unique_ptr<Logger> logger) {
  Logger* old = logger_;
  logger_ = logger.release();
  delete old;
}

}  // namespace velmora::agent
