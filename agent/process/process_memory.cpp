#include "agent/process/process_memory.h"

#include <malloc.h>

namespace velmora::agent {

void keepFreedMemoryInProcess() {
  // Blocks up to the largest size the allocator accepts here (32 MiB on 64-bit
  // systems) come from the heap, and the heap is not trimmed. mallopt fails only for
  // a value out of range: the allocator then keeps its defaults, nothing to report.
  constexpr int kLargestFromHeap = static_cast<int>(4 * 1024 * 1024 * sizeof(long));
  mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace velmora::agent
