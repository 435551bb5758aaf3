// The one run that keeps the real wait after a successful start.
#include <gtest/gtest.h>

#include <chrono>

#include "configure/diagnostics/archive/support_archive_test_fixture.h"

namespace velmora::configure {
namespace {

// Resetting startWait to the value a fresh ArchiveEnvironment holds brings back the real wait that
// the fixture's environment sets to zero.
TEST(SupportArchiveWait, DefaultModeWaitsTenSecondsAfterTheStart) {
  ArchiveFixture f;
  Outcome o;
  std::istringstream in;
  std::ostringstream out, err;
  ArchiveEnvironment env = f.environment(in, out, err, o);
  env.startWait = ArchiveEnvironment{}.startWait;
  std::chrono::steady_clock::time_point started;
  // This replaces the fixture's start hook, so no "start" entry is recorded; it stamps the moment
  // start is called, and the time from there to the archive's return must fall between 10 and 12
  // seconds.
  env.services.start = [&] {
    started = std::chrono::steady_clock::now();
    return 0;
  };
  EXPECT_EQ(createSupportArchive(true, false, env), 0);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(12));
  EXPECT_TRUE(out.str().ends_with("Done!\n"));
}

}  // namespace
}  // namespace velmora::configure
