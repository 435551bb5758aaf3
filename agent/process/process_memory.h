#pragma once
// How a short-lived process hands memory back to the kernel.

namespace velmora::agent {

// Keeps freed memory, large blocks included, in the process for the next allocation
// instead of unmapping it and faulting fresh pages in again: a one-shot run that
// builds and drops several buffers the size of a large settings store then touches
// each page once. The memory is returned when the process ends.
void keepFreedMemoryInProcess();

}  // namespace velmora::agent
