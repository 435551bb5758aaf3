/*
 * Runs restartServices against a fake systemctl in a temporary bin folder, passed as the search
 * path. Each case gives exit codes per subcommand, then compares the returned status, the error
 * text and the recorded systemctl calls.
 */
#include "configure/services/restart_services.h"

#include <gtest/gtest.h>

#include "configure/action/exit_status.h"
#include "testing/fake_service_manager.h"
#include "testing/string_streams.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
using Calls = std::vector<std::vector<std::string>>;

TEST(RestartServices, StopsPausesAndStarts) {
  // When the stop fails, its reset-failed call is still recorded, but no start follows.
  const Calls kStopCalls = {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}};
  struct Case {
    std::map<std::string, int> exits;
    int status;
    std::string err;
    Calls calls;
  } cases[] = {
      {{}, 0, "", {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}}},
      {{{"stop", 5}}, kActionFailed, "failed to stop services\n", kStopCalls},
      {{{"start", 6}},
       kActionFailed,
       "failed to start services\n",
       {{"stop", "quorin"}, {"reset-failed", "quorin-daemon"}, {"start", "quorin"}}},
  };
  vhtest::TempDir tmp;
  const vhtest::FakePrograms fakes(tmp / "bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "exits " << testing::PrintToString(c.exits));
    // The fakes last across the loop, so each case starts from empty records.
    fakes.clearCalls();
    vhtest::addServiceManager(fakes, "systemctl", c.exits);
    vhtest::StringStreams streams;
    EXPECT_EQ(restartServices(streams, fakes.dir().string()), c.status);
    EXPECT_EQ(streams.errText(), c.err);
    EXPECT_EQ(fakes.arguments("systemctl"), c.calls);
  }
}

}  // namespace
}  // namespace velmora::configure
