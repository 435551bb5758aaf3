#include "configure/files/fd_copy.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::configure {
namespace {

// Whether the descriptor is a file of the kernel's own file systems, whose size says
// nothing of what it reads.
bool isUnsizedFile(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  for (const unsigned long kernel :
       {PROC_SUPER_MAGIC, SYSFS_MAGIC, TRACEFS_MAGIC, DEBUGFS_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC}) {
    if (type == kernel) return true;
  }
  return false;
}

// A plain copy from the start (a regular file's), at most bound bytes.
bool copyFromStart(int input, int output, std::span<char> buffer, std::uint64_t bound, bool regular) {
  if (regular && ::lseek(input, 0, SEEK_SET) != 0) return false;
  return copyFdRange(input, output, buffer, bound).ok;
}

}  // namespace

bool writeFdFully(int output, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(output, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

FdCopyResult copyFdRange(int input, int output, std::span<char> buffer, std::uint64_t count) {
  FdCopyResult result;
  if (buffer.empty() && count > 0) return result;
  while (result.copied < count) {
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), count - result.copied));
    const ssize_t n = ::read(input, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return result;
    if (n == 0) break;
    if (!writeFdFully(output, buffer.data(), static_cast<size_t>(n))) return result;
    result.copied += static_cast<std::uint64_t>(n);
  }
  result.ok = true;
  return result;
}

bool copyFileData(int input, int output, std::span<char> buffer, const struct stat& seen) {
  if (!S_ISREG(seen.st_mode)) return copyFromStart(input, output, buffer, kUnsizedCopyBound, false);
  if (seen.st_size <= 0) return !isUnsizedFile(input) || copyFromStart(input, output, buffer, kUnsizedCopyBound, true);

  const off_t size = seen.st_size;
  off_t end = size;  // less when the file shrinks while it is copied
  for (off_t pos = 0; pos < size;) {
    const off_t data = ::lseek(input, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) {
      // No extent information here: a plain copy, from the start, to the size seen.
      if (pos != 0) return false;
      const FdCopyResult copied = (::lseek(input, 0, SEEK_SET) == 0)
                                      ? copyFdRange(input, output, buffer, static_cast<std::uint64_t>(size))
                                      : FdCopyResult{};
      if (!copied.ok) return false;
      end = static_cast<off_t>(copied.copied);
      break;
    }
    if (data >= size) break;  // data written past the size seen: growth, not copied
    off_t hole = ::lseek(input, data, SEEK_HOLE);
    if (hole < 0) return false;
    hole = std::min(hole, size);  // the file's end moved on since it was opened
    if (::lseek(input, data, SEEK_SET) != data || ::lseek(output, data, SEEK_SET) != data) return false;
    const auto wanted = static_cast<std::uint64_t>(hole - data);
    const FdCopyResult range = copyFdRange(input, output, buffer, wanted);
    if (!range.ok) return false;
    if (range.copied < wanted) {
      end = data + static_cast<off_t>(range.copied);
      break;
    }
    pos = hole;
  }
  // A file cut shorter before its end was reached ends where it now ends, not in a
  // hole up to the size seen.
  struct stat now {};
  if (::fstat(input, &now) != 0) return false;
  return ::ftruncate(output, std::min(end, now.st_size)) == 0;
}

bool copyFileData(int input, int output, std::span<char> buffer) {
  struct stat st {};
  if (::fstat(input, &st) != 0) return false;
  return copyFileData(input, output, buffer, st);
}

}  // namespace velmora::configure
