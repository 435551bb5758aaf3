#include "agent/log/host_name.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "testing/child_process.h"
#include "testing/system_call_fault.h"

namespace velmora::agent {
namespace {

TEST(HostName, MatchesTheKernelsName) {
  char buffer[1100] = {};
  ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
  EXPECT_EQ(hostName(), buffer);
  EXPECT_EQ(hostNameOr("unused.example"), buffer);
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
