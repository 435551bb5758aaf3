#pragma once
// An exclusive advisory lock (flock) on a lock file, held for the object's life:
// processes that take the same lock serialise their work on what it guards.
#include <filesystem>

#include "agent/host/unique_fd.h"

namespace velmora::agent {

class FileLock {
 public:
  // Opens the lock file, creating it with mode 0600 (read-only where it cannot be
  // written, which flock allows), and waits for the exclusive lock. Throws
  // std::runtime_error "cannot lock <path>: <reason>".
  explicit FileLock(const std::filesystem::path& path);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closing the descriptor releases the lock.

 private:
  UniqueFd fd_;
};

}  // namespace velmora::agent
