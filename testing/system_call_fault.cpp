#include "testing/system_call_fault.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>

namespace vhtest {

namespace {

#if defined(__x86_64__)
constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr __u32 kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#else
constexpr __u32 kArch = 0;
#endif

std::atomic<int> failedCalls{0};

// Answers every call the filter hands the listener until the process ends.
void answerCalls(int listener, int error, bool (*refuse)(unsigned long long)) {
  for (;;) {
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    seccomp_notif_resp response{};
    response.id = request.id;
    if (refuse(request.data.args[0])) {
      response.error = -error;
      ++failedCalls;
    } else {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
}

// Installs a filter under which the system call `number` meets `action` and every
// other call is allowed; returns seccomp(2)'s result (a listener with
// SECCOMP_FILTER_FLAG_NEW_LISTENER), -1 where none can be installed.
int installFilter(long number, __u32 action, unsigned flags) {
  if (kArch == 0) return -1;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
}

}  // namespace

bool failSystemCallWhere(long number, int error, bool (*refuse)(unsigned long long)) {
  // The answering thread starts before the filter, so that its own calls are not held.
  std::promise<int> listenerReady;
  std::thread answering([ready = listenerReady.get_future(), error, refuse]() mutable {
    const int listener = ready.get();
    if (listener >= 0) answerCalls(listener, error, refuse);
  });
  const int listener = installFilter(number, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER);
  listenerReady.set_value(listener);
  if (listener < 0) {
    answering.join();
    return false;
  }
  answering.detach();
  return true;
}

int failedSystemCalls() { return failedCalls.load(); }

bool failSystemCall(long number, int error) {
  return installFilter(number, SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA), 0) == 0;
}

}  // namespace vhtest
