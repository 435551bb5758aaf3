#include "agent/log/host_name.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::agent {
namespace {

TEST(HostName, MatchesTheKernelsName) {
  char buffer[1100] = {};
  ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
  EXPECT_EQ(hostName(), buffer);
}

}  // namespace
}  // namespace velmora::agent
