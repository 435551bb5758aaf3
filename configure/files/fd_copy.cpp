#include "configure/files/fd_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace velmora::configure {
namespace {

bool writeAll(int output, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(output, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool copyToEnd(int input, int output, std::span<char> buffer) {
  return copyFdRange(input, output, buffer, std::numeric_limits<std::uint64_t>::max()).ok;
}

}  // namespace

FdCopyResult copyFdRange(int input, int output, std::span<char> buffer, std::uint64_t count) {
  FdCopyResult result;
  if (buffer.empty() && count > 0) return result;
  while (result.copied < count) {
    const size_t wanted = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), count - result.copied));
    const ssize_t n = ::read(input, buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return result;
    if (n == 0) break;
    if (!writeAll(output, buffer.data(), static_cast<size_t>(n))) return result;
    result.copied += static_cast<std::uint64_t>(n);
  }
  result.ok = true;
  return result;
}

bool copyFileData(int input, int output, std::span<char> buffer) {
  struct stat st {};
  if (::fstat(input, &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return copyToEnd(input, output, buffer);

  const off_t size = st.st_size;
  off_t end = size;  // less when the file shrinks while it is copied
  for (off_t pos = 0; pos < size;) {
    const off_t data = ::lseek(input, pos, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    if (data < 0) {
      // No extent information here: a plain copy, from the start.
      if (pos != 0 || ::lseek(input, 0, SEEK_SET) != 0) return false;
      return copyToEnd(input, output, buffer);
    }
    if (data >= size) break;
    off_t hole = ::lseek(input, data, SEEK_HOLE);
    if (hole < 0) return false;
    hole = std::min(hole, size);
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
  return ::ftruncate(output, end) == 0;
}

}  // namespace velmora::configure
