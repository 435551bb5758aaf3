// Log lines appended to a file that is rotated by size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "agent/fs/folder_trust.h"
#include "agent/log/logger.h"

namespace velmora::agent {
namespace {
constexpr const char* kNullDevice = "/dev/null";
}  // namespace

FileLogger::FileLogger(std::string identText, std::filesystem::path filePath, EntryRule rule)
    : Logger(std::move(identText)), path(std::move(filePath)), rule_(rule) {
  if (!walkToEntry(path, entry_) || !openStream())
    throw std::runtime_error("failed to open log file '" + path.string() + "'");
}

FileLogger::~FileLogger() { closeStream(); }

bool FileLogger::openStream() {
  // Under the rule only a regular file of the effective user's is logged to: a link, a
  // FIFO or another account's file at the name is refused, never waited on. The null
  // device, the tool's log file when none is named, is the one exception.
  const EntryRule rule = path == kNullDevice ? EntryRule::ByFolder : rule_;
  // Create exclusively first, so that only a file made here gets mode 0600 and an
  // existing file keeps its own.
  // Each open starts from a copy of the held entry: the open moves its entry on to the
  // folder a trusted link leads to.
  WalkedEntry at;
  if (!entry_.folder || !entry_.duplicateInto(at)) return false;
  UniqueFd fd = openWalkedEntry(at, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600, rule);
  if (fd) {
    ::fchmod(fd.get(), 0600);  // the umask may have narrowed it; the mode is exactly 0600
  } else if (errno == EEXIST) {
    WalkedEntry again;
    if (!entry_.duplicateInto(again)) return false;
    fd = openWalkedEntry(again, O_WRONLY | O_APPEND, 0, rule);
  }
  fd_ = fd.release();
  return fd_ >= 0;
}

void FileLogger::closeStream() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void FileLogger::keepWithinLimit(int error) {
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  const bool emptied = ::ftruncate(fd_, 0) == 0;
  nextRotation_ = emptied || position < 0 ? 0 : static_cast<uint64_t>(position) + rotateSize;
  if (toldUnrotated_) return;
  toldUnrotated_ = true;
  const std::string line = "log file '" + path.string() + "' could not be rotated: " + std::strerror(error) +
                           (emptied ? "; its lines so far were dropped to keep it within its limit\n"
                                    : "; it grows beyond its limit\n");
  [[maybe_unused]] const ssize_t written = ::write(fallbackFd, line.data(), line.size());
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
  if (position > 0 && static_cast<uint64_t>(position) >= rotateSize &&
      static_cast<uint64_t>(position) >= nextRotation_) {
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
