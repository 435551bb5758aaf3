// Messages to the system log; the system log adds time, host, ident and pid itself.
#include <syslog.h>

#include "agent/log/logger.h"

namespace velmora::agent {

SysLogLogger::SysLogLogger(std::string identText) : Logger(std::move(identText)) {
  // openlog keeps the pointer: the logger's own copy stays valid until closelog.
  openlog(ident.c_str(), LOG_NDELAY | LOG_PID, LOG_USER);
}

SysLogLogger::~SysLogLogger() { closelog(); }

void SysLogLogger::log(int lineLevel, const std::string& text) {
  if (lineLevel > level) return;
  syslog(sysLogPriority(lineLevel), "%s", text.c_str());
}

void SysLogLogger::write(const LogRecord& record) {
  if (record.level > level) return;
  syslog(sysLogPriority(record.level), "%s", record.message.c_str());
}

}  // namespace velmora::agent
