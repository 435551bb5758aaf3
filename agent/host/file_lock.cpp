/*
 * Holds an exclusive flock on a lock file for a FileLock's life, blocking until it is granted.
 */
#include "agent/host/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velmora::agent {
namespace {
[[noreturn]] void failLocking(const std::filesystem::path& path, int error) {
  throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
}
}  // namespace

FileLock::FileLock(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  if (!fd_) {
    const int error = errno;
    // flock works on a read-only descriptor too; if that open also fails, the first error is
    // reported.
    if (error == EROFS || error == EACCES) fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd_) failLocking(path, error);
  }
  // A signal can interrupt the wait, so EINTR retries.
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    if (errno != EINTR) failLocking(path, errno);
  }
}

}  // namespace velmora::agent
