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

}  // namespace vhtest
