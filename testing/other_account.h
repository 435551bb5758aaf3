#pragma once
// Acting as another, unprivileged account ("nobody"), the way a local attacker plants
// links, FIFOs and files in folders the tools share with it.
#include <sys/types.h>

#include <functional>

namespace vhtest {

inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// Whether the test can act as another account (it runs as root).
bool canActAsOtherAccount();

// Runs action in a child process that has become kOtherUid/kOtherGid with no
// supplementary groups; returns the child's exit status (0 when action returned,
// 1 when it threw, 128 + signal when it was killed).
int asOtherAccount(const std::function<void()>& action);

// The same child started and not waited for: its process id, or -1. Call it from a
// thread that is the process's only one, or whose others allocate nothing meanwhile: a
// lock another thread holds at the fork (the address sanitizer's allocator has such
// locks) stays held in the child for ever, and the child's action hangs on it.
pid_t startAsOtherAccount(const std::function<void()>& action);

// Whether the started child has ended, without waiting; its exit status (as
// asOtherAccount's) then in status. A child that cannot be waited for counts as ended,
// status -1.
bool otherAccountEnded(pid_t child, int& status);

}  // namespace vhtest
