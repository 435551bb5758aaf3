#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's life:
// processes that take the same lock serialise their work on what it guards.
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "agent/fs/unique_fd.h"

namespace velmora::agent {

// Another holder kept the lock for the whole of the wait.
struct FileLockBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FileLock {
 public:
  // Opens the lock file, creating it with mode 0600 (read-only where it cannot be
  // written, which flock allows), and waits for the exclusive lock. Throws
  // std::runtime_error "cannot lock <path>: <reason>".
  explicit FileLock(const std::filesystem::path& path);
  // The same, waiting at most `wait` for another holder to let go: then throws
  // FileLockBusy "cannot lock <path>: it is held by another process".
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closing the descriptor releases the lock.

 private:
  void open(const std::filesystem::path& path);

  UniqueFd fd_;
};

}  // namespace velmora::agent
