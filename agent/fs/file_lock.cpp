#include "agent/fs/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "agent/fs/path_walk.h"

namespace velmora::agent {
namespace {
[[noreturn]] void failLocking(const std::filesystem::path& path, int error) {
  throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
}

// How often a bounded wait tries again: soon at first, for the short holds of
// ordinary saves, then at most ten times a second.
constexpr std::chrono::milliseconds kFirstRetry{5};
constexpr std::chrono::milliseconds kLongestRetry{100};
}  // namespace

// The lock file is reached by the walk (no link planted on the way is followed) and
// must be a regular file with one link, never a link itself: in a folder a component's
// account may own, whatever it plants there is refused, not created through or locked.
void FileLock::open(const std::filesystem::path& path) {
  WalkedEntry entry;
  if (!walkToEntry(path, entry)) failLocking(path, errno);
  WalkedEntry readOnly;
  if (!entry.duplicateInto(readOnly)) failLocking(path, errno);
  fd_ = openWalkedEntry(entry, O_RDWR | O_CREAT, 0600, EntryRule::Always);
  if (!fd_) {
    const int error = errno;
    // Read-only where it cannot be written, or is another account's to write: flock
    // takes either.
    if (error == EROFS || error == EACCES || error == EPERM)
      fd_ = openWalkedEntry(readOnly, O_RDONLY, 0, EntryRule::Always);
    if (!fd_) failLocking(path, error);
  }
}

FileLock::FileLock(const std::filesystem::path& path) {
  open(path);
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) failLocking(path, errno);
  }
}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  open(path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (std::chrono::milliseconds retry = kFirstRetry;; retry = std::min(retry * 2, kLongestRetry)) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) failLocking(path, errno);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw FileLockBusy("cannot lock " + path.string() + ": it is held by another process");
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(retry, deadline - now));
  }
}

}  // namespace velmora::agent
