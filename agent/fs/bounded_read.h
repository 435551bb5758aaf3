#pragma once
// Reading an open descriptor a piece at a time up to a bound: the one loop behind every
// hash, filter and listing of a file's content that must end at the size seen at the open.
#include <cstdint>
#include <functional>
#include <span>

namespace velmora::agent {

// Reads fd from its position, at most bound bytes, through buffer, handing each piece
// read to sink in order; EINTR is retried. Ends at the bound or the file's end (a file
// that grew meanwhile is read to the bound only, one that shrank ends early). 0, or the
// errno of the failed read (EINVAL for an empty buffer with bytes to read). What sink
// throws passes on.
int readInPieces(int fd, std::uint64_t bound, std::span<char> buffer,
                 const std::function<void(std::span<const char>)>& sink);

}  // namespace velmora::agent
