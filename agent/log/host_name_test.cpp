#include "agent/log/host_name.h"

#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

#include "testing/child_process.h"
#include "testing/system_call_fault.h"

namespace velmora::agent {
namespace {

// In a host-name namespace of its own a child sets a first name, then each name of the
// table; hostName must give back each exactly, as the kernel's own
// /proc/sys/kernel/hostname shows it, looked up anew after the change.
TEST(HostName, GivesTheNameSetForTheMachine) {
  constexpr int kNoNamespace = 77;
  const std::string longest(64, 'n');  // the kernel's limit
  const std::string names[] = {"vh-node-1", "a", "host.example.internal", longest};
  for (const std::string& name : names) {
    const int status = vhtest::runInChild([&] {
      if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname("first", 5) != 0) return kNoNamespace;
      if (hostName() != "first") return 4;
      if (::sethostname(name.data(), name.size()) != 0) return 5;
      std::ifstream proc("/proc/sys/kernel/hostname");
      std::string kernels;
      std::getline(proc, kernels);
      if (kernels != name) return 1;
      if (hostName() != name) return 2;
      return hostNameOr("unused.example") == name ? 0 : 3;
    });
    if (status == kNoNamespace) GTEST_SKIP() << "no host-name namespace can be made here";
    EXPECT_EQ(status, 0) << name;
  }
}

// The C library reads the name with uname(): with that failing, hostName says why
// and hostNameOr gives its fallback.
TEST(HostName, AnUnreadableNameThrowsOrGivesTheFallback) {
  constexpr int kNoFilter = 77;
  const int status = vhtest::runInChild([] {
    utsname names{};
    if (!vhtest::failSystemCall(__NR_uname, EPERM) || ::uname(&names) == 0) return kNoFilter;
    try {
      hostName();
      return 1;
    } catch (const std::runtime_error& e) {
      if (std::string(e.what()) != "gethostname() has failed: Operation not permitted") return 2;
    }
    return hostNameOr("fallback.example") == "fallback.example" ? 0 : 3;
  });
  if (status == kNoFilter) GTEST_SKIP() << "no seccomp filter makes uname() fail here";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace velmora::agent
