#pragma once
// Byte copies between descriptors: a bounded range, and a whole file that keeps its
// holes as holes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora::configure {

struct FdCopyResult {
  std::uint64_t copied = 0;
  bool ok = false;
};

// The most a file with no size to go by is copied to: a /proc or /sys file (whose size
// says 0), a kernel trace, a pipe. Far more than any such file of a real host holds.
inline constexpr std::uint64_t kUnsizedCopyBound = std::uint64_t{64} << 20;

// Writes all of data to output, retrying after EINTR and short writes. False, with
// errno (0 for a write that wrote nothing), when it could not.
bool writeFdFully(int output, const char* data, size_t size);

// Copies up to count bytes from the input's position to the output's, through the
// buffer. Stops early, ok, at the input's end; a failed read or write (EINTR is
// retried) gives not ok with the bytes copied so far. An empty buffer with bytes to
// copy is not ok, since nothing could ever be copied.
FdCopyResult copyFdRange(int input, int output, std::span<char> buffer, std::uint64_t count);

// Copies a whole file from offset 0 into an empty output file, never past the size
// seen (the input's fstat when it was opened): a file that grows is copied to that
// size, one that shrinks ends early. A regular file's data ranges (SEEK_DATA/SEEK_HOLE)
// are copied at their offsets and the holes between them and at the end stay holes. A
// file of /proc or /sys (whose sizes say 0) and anything not a regular file is read to
// its end, at most kUnsizedCopyBound bytes; any other empty file copies nothing, however
// it grows meanwhile. False on any failure.
bool copyFileData(int input, int output, std::span<char> buffer, const struct stat& seen);
// The same with the input's fstat now as the size seen.
bool copyFileData(int input, int output, std::span<char> buffer);

}  // namespace velmora::configure
