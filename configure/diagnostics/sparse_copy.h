#pragma once
#include <cstdint>

namespace velmora::configure {

// Copies the first `size` bytes of the regular file `in` to the start of the empty
// file `out`, writing only the data regions (SEEK_DATA/SEEK_HOLE), so that holes stay
// holes: a 1 TiB file of one hole costs nothing. Bytes appended to `in` meanwhile are
// not copied. Returns 0 or the error number.
int copySparse(int in, int out, uint64_t size);

}  // namespace velmora::configure
