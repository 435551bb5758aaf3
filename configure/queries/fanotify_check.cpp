/*
 * Answers whether the kernel lets a fanotify group mark the root file system for the
 * execution-permission event. checkFanotifyExec opens a group through the table's init call, adds
 * the mark, removes it again and closes the group, printing 1 only when both the init and the add
 * succeed. systemFanotifyCalls supplies the real calls: raw system calls on x86-64 and i386, the C
 * library's functions elsewhere. Tests pass fakes through the same FanotifyCalls table.
 */
#include "configure/queries/fanotify_check.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#if !defined(__x86_64__) && !defined(__i386__)
#include <sys/fanotify.h>
#endif

#include <cerrno>
#include <cstring>
#include <ostream>

#include "agent/fs/unique_fd.h"
#include "configure/action/result_output.h"

namespace velmora::configure {
namespace {

constexpr char kRoot[] = "/";

#if defined(__x86_64__)
// Numbers handed to syscall on these two architectures, where the other architectures call the C
// library's functions instead.
constexpr long kInitCall = 300;
constexpr long kMarkCall = 301;
#elif defined(__i386__)
constexpr long kInitCall = 338;
constexpr long kMarkCall = 339;
#endif

int systemInit(unsigned int flags, unsigned int eventFileFlags) {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<int>(::syscall(kInitCall, flags, eventFileFlags));
#else
  return ::fanotify_init(flags, eventFileFlags);
#endif
}

int systemMark(int group, unsigned int flags, uint64_t mask, int dirFd, const char* path) {
#if defined(__x86_64__)
  return static_cast<int>(::syscall(kMarkCall, group, flags, mask, dirFd, path));
#elif defined(__i386__)
  // On i386 the 64-bit mask travels as two argument words, low word first, so this call passes six
  // arguments where x86-64 passes five.
  const MaskWords words = splitMaskWords(mask);
  return static_cast<int>(::syscall(kMarkCall, group, flags, words.low, words.high, dirFd, path));
#else
  return ::fanotify_mark(group, flags, mask, dirFd, path);
#endif
}

// The answer on out: 0, or 1 when it could not be written (said on err).
int answer(std::ostream& out, std::ostream& err, bool supported) {
  return endWithResult(out, err, supported ? "1\n" : "0\n");
}

}  // namespace

const FanotifyCalls& systemFanotifyCalls() {
  // A constexpr table of plain function pointers, built at compile time, with one instance per
  // process.
  static constexpr FanotifyCalls calls{systemInit, systemMark};
  return calls;
}

int checkFanotifyExec(const FanotifyCalls& calls, std::ostream& out, std::ostream& err) {
  agent::UniqueFd group(calls.init(kFanotifyInitFlags, kFanotifyEventFileFlags));
  if (!group) {
    // errno is saved before answer writes to out, because writing may change it before strerror
    // reads it.
    const int error = errno;
    const int status = answer(out, err, false);
    err << "fanotify_init failed: " << std::strerror(error) << std::endl;
    return status;
  }
  if (calls.mark(group.get(), kFanotifyMarkAdd, kFanOpenExecPerm, AT_FDCWD, kRoot) != 0) {
    const int error = errno;
    const int status = answer(out, err, false);
    err << "FAN_OPEN_EXEC_PERM not supported: " << std::strerror(error) << std::endl;
    return status;
  }
  calls.mark(group.get(), kFanotifyMarkRemove, kFanOpenExecPerm, AT_FDCWD, kRoot);  // its result tells nothing more
  group.close();
  return answer(out, err, true);
}

int handleCheckFanotifyExec(const ToolOptions&, const ToolStreams& streams) {
  return checkFanotifyExec(systemFanotifyCalls(), streams.out, streams.err);
}

}  // namespace velmora::configure
