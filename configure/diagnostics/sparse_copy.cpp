#include "configure/diagnostics/sparse_copy.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::configure {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Copies `count` bytes from `offset` of `in` to the same offset of `out`.
int copyRange(int in, int out, off_t offset, uint64_t count) {
  char buffer[kBufferSize];
  while (count > 0) {
    const ssize_t got = ::pread(in, buffer, static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer)), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;  // the file shrank meanwhile
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(out, buffer + done, static_cast<size_t>(got - done), offset + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
    offset += got;
    count -= static_cast<uint64_t>(got);
  }
  return 0;
}

}  // namespace

int copySparse(int in, int out, uint64_t size) {
  const auto end = static_cast<off_t>(size);
  off_t position = 0;
  while (position < end) {
    off_t data = ::lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      if (errno != EINVAL && errno != EOPNOTSUPP) return errno;
      data = position;  // no hole support here: everything is data
    }
    if (data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    if (const int error = copyRange(in, out, data, static_cast<uint64_t>(hole - data)); error != 0) return error;
    position = hole;
  }
  // The size as the source had it, a trailing hole included.
  if (::ftruncate(out, end) != 0) return errno;
  return 0;
}

}  // namespace velmora::configure
