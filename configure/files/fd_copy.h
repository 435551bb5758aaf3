#pragma once
// Byte copies between descriptors: a bounded range, and a whole file that keeps its
// holes as holes.
#include <cstdint>
#include <span>

namespace velmora::configure {

struct FdCopyResult {
  std::uint64_t copied = 0;
  bool ok = false;
};

// Copies up to count bytes from the input's position to the output's, through the
// buffer. Stops early, ok, at the input's end; a failed read or write (EINTR is
// retried) gives not ok with the bytes copied so far. An empty buffer with bytes to
// copy is not ok, since nothing could ever be copied.
FdCopyResult copyFdRange(int input, int output, std::span<char> buffer, std::uint64_t count);

// Copies a whole file from offset 0 into an empty output file: a regular file's data
// ranges (SEEK_DATA/SEEK_HOLE) are copied at their offsets and the holes between them
// and at the end stay holes; a file without seekable extents (/proc, whose sizes say
// 0) is copied by reading to its end. False on any failure.
bool copyFileData(int input, int output, std::span<char> buffer);

}  // namespace velmora::configure
