// Log lines appended to a file that is rotated by size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

#include "agent/log/logger.h"

namespace velmora::agent {

FileLogger::FileLogger(std::string identText, std::filesystem::path filePath)
    : Logger(std::move(identText)), path(std::move(filePath)) {
  if (!openStream()) throw std::runtime_error("failed to open log file '" + path.string() + "'");
}

FileLogger::~FileLogger() { closeStream(); }

bool FileLogger::openStream() {
  // Create exclusively first, so that only a file made here gets mode 0600 and an
  // existing file (such as /dev/null) keeps its own.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    ::fchmod(fd_, 0600);  // the umask may have narrowed it; the mode is exactly 0600
    return true;
  }
  if (errno == EEXIST) fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return fd_ >= 0;
}

void FileLogger::closeStream() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileLogger::log(int lineLevel, const std::string& text) {
  guarded(lineLevel, [&] { emit(recordNow(lineLevel, text)); });
}

void FileLogger::write(const LogRecord& record) {
  guarded(record.level, [&] { emit(record); });
}

void FileLogger::emit(const LogRecord& record) {
  std::ostringstream line;
  writeLine(line, record);
  const std::string text = line.str();

  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position > 0 && static_cast<uint64_t>(position) >= rotateSize) {
    rotateLogFiles(*this);
    if (fd_ < 0) return;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace velmora::agent
