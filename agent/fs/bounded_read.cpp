/*
 * Implements the bounded read as one loop of read calls, each piece handed to the sink before the
 * bound shrinks by its size.
 */
#include "agent/fs/bounded_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::agent {

int readInPieces(int fd, std::uint64_t bound, std::span<char> buffer,
                 const std::function<void(std::span<const char>)>& sink) {
  if (buffer.empty() && bound > 0) return EINVAL;
  while (bound > 0) {
    // Each read asks for the smaller of the buffer and the bound left: a 3-byte buffer with bound
    // 4 reads 3, then 1.
    const ssize_t n = ::read(fd, buffer.data(), static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), bound)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    sink(buffer.first(static_cast<size_t>(n)));
    bound -= static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace velmora::agent
