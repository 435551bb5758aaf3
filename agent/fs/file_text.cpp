#include "agent/fs/file_text.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "agent/fs/bounded_read.h"
#include "agent/fs/folder_trust.h"

namespace velmora::agent {
namespace {
constexpr std::size_t kReadChunk = 65536;

// Reads to the end of the descriptor, or until maxSize bytes are held: straight into
// the text, with room for the size the descriptor reports and one byte more (to see
// the end without growing), so a large file is neither copied through a buffer nor
// regrown. A file whose size says 0 (a /proc file) grows the room as it is read.
bool readAll(int fd, std::string& text, std::size_t maxSize) {
  std::size_t room = kReadChunk;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_size > 0) room = static_cast<std::size_t>(status.st_size) + 1;
  std::string read;
  std::size_t used = 0;
  while (used < maxSize) {
    if (used == read.size()) read.resize(std::min(maxSize, std::max(room, used + std::max(used, kReadChunk))));
    const ssize_t n = ::read(fd, read.data() + used, read.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;  // a read error, such as a directory's
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  read.resize(used);
  text = std::move(read);
  return true;
}

// How much of an open regular file is read: the size it had at the open, or, for a
// file of the kernel's whose size says 0 (under /proc, /sys), what it makes at the read,
// up to the bound of a configuration file.
bool readBoundOf(int fd, std::uint64_t& bound) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  bound = static_cast<std::uint64_t>(status.st_size);
  struct statfs fsStat {};
  if (bound == 0 && ::fstatfs(fd, &fsStat) == 0) {
    switch (fsStat.f_type) {
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case SECURITYFS_MAGIC:
      case DEBUGFS_MAGIC:
      case TRACEFS_MAGIC:
      case CGROUP_SUPER_MAGIC:
      case CGROUP2_SUPER_MAGIC:
        bound = kMaxConfigFileSize;
        break;
      default:
        break;
    }
  }
  return true;
}
}  // namespace

bool readWholeFile(const std::filesystem::path& path, std::string& text) {
  const UniqueFd fd = openRegularFile(path);
  std::uint64_t bound = 0;
  if (!fd || !readBoundOf(fd.get(), bound)) return false;
  std::string read;
  read.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(bound, kReadChunk)));
  char buffer[16384];
  if (readInPieces(fd.get(), bound, buffer,
                   [&](std::span<const char> piece) { read.append(piece.data(), piece.size()); }) != 0) {
    return false;
  }
  text = std::move(read);
  return true;
}

UniqueFd openRegularFile(const std::filesystem::path& path) {
  UniqueFd fd = openEntry(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) {
    if (errno == EPERM) errno = EINVAL;  // refused as no regular file in a folder others can write
    return fd;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return UniqueFd();
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

bool readRegularFile(const std::filesystem::path& path, std::string& text, std::size_t maxSize) {
  const UniqueFd fd = openRegularFile(path);
  return fd && readAll(fd.get(), text, maxSize);
}

bool readBoundedFile(const std::filesystem::path& path, std::string& text, std::size_t maxSize) {
  const UniqueFd fd = openRegularFile(path);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0) return false;
  // The size the file says is judged first, so a sparse file of any size costs nothing;
  // one that grows meanwhile is caught by reading one byte past the bound.
  std::string read;
  if (static_cast<std::uint64_t>(status.st_size) <= maxSize) {
    if (!readAll(fd.get(), read, maxSize + 1)) return false;
    if (read.size() <= maxSize) {
      text = std::move(read);
      return true;
    }
  }
  errno = EFBIG;
  return false;
}

bool readFirstLine(const std::filesystem::path& path, std::string& line) {
  line.clear();
  const UniqueFd fd = openRegularFile(path);
  std::uint64_t bound = 0;
  if (!fd || !readBoundOf(fd.get(), bound)) return false;
  // A piece at a time, up to the first line end: a long file is not read past its first line.
  std::string read;
  char buffer[4096];
  bool any = false;
  while (bound > 0) {
    const std::size_t before = read.size();
    const std::uint64_t piece = std::min<std::uint64_t>(bound, sizeof buffer);
    if (readInPieces(fd.get(), piece, buffer,
                     [&](std::span<const char> got) { read.append(got.data(), got.size()); }) != 0) {
      return false;
    }
    const std::size_t got = read.size() - before;
    any = any || got > 0;
    if (const std::size_t end = read.find('\n', before); end != std::string::npos) {
      read.resize(end);
      break;
    }
    if (got < piece) break;  // the file's end
    bound -= got;
  }
  if (!any) return false;
  line = std::move(read);
  return true;
}

}  // namespace velmora::agent
