#pragma once
// --check-fanotify-exec: whether the kernel's fanotify offers the execution-permission
// event, found by opening a group and marking the root file system for it.
#include <cstdint>
#include <iosfwd>

#include "configure/action/tool_options.h"
#include "configure/action/tool_streams.h"

namespace velmora::configure {

// The two fanotify calls, as the kernel takes them; each returns -1 with errno set
// on failure. Tests put fakes in their place.
struct FanotifyCalls {
  int (*init)(unsigned int flags, unsigned int eventFileFlags);
  int (*mark)(int group, unsigned int flags, uint64_t mask, int dirFd, const char* path);
};
// Direct system calls on x86-64 and i386, the C library's functions elsewhere.
const FanotifyCalls& systemFanotifyCalls();

// The 64-bit mask as the i386 system call takes it: two 32-bit words, low first.
struct MaskWords {
  uint32_t low;
  uint32_t high;
};
constexpr MaskWords splitMaskWords(uint64_t mask) {
  return {static_cast<uint32_t>(mask & 0xffffffffu), static_cast<uint32_t>(mask >> 32)};
}

// The group's and the mark's arguments.
inline constexpr unsigned int kFanotifyInitFlags = 0x37;  // cloexec, nonblock, content class, unlimited queue and marks
#if defined(__i386__)
inline constexpr unsigned int kFanotifyEventFileFlags = 0x88000;  // read-only, cloexec, large file
#else
inline constexpr unsigned int kFanotifyEventFileFlags = 0x80000;  // read-only, cloexec
#endif
inline constexpr unsigned int kFanotifyMarkAdd = 0x109;     // add, only a directory, the whole file system
inline constexpr unsigned int kFanotifyMarkRemove = 0x10A;  // remove, only a directory, the whole file system
inline constexpr uint64_t kFanOpenExecPerm = 0x40000;

// Prints "1" or "0" and a line end; the failing step and the system's reason go to
// err. Always returns 0.
int checkFanotifyExec(const FanotifyCalls& calls, std::ostream& out, std::ostream& err);

// --check-fanotify-exec on this kernel.
int handleCheckFanotifyExec(const ToolOptions& options, const ToolStreams& streams);

}  // namespace velmora::configure
