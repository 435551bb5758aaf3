/*
 * Tests every combination of the three scan types and both flags, names in mixed case and unknown
 * names. It also drives getScanTypes with stub readers for given, default and unreadable settings.
 */
#include "reporter/events/scan_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora::agent::kelvo {
namespace {

// Remote with remote scanning disabled gives 0 for both, because that rule's local number is 0.
TEST(ScanTypes, FromScanTypeAndRemoteScanFlags) {
  struct Case {
    const char* scanType;
    bool enabled;
    bool available;
    uint32_t requested;
    uint32_t current;
  } cases[] = {
      {"remote", true, true, 1, 1},   {"remote", true, false, 1, 0}, {"remote", false, true, 0, 0},
      {"remote", false, false, 0, 0}, {"light", true, true, 2, 2},   {"light", true, false, 2, 4},
      {"light", false, true, 4, 4},   {"light", false, false, 4, 4}, {"full", true, true, 3, 3},
      {"full", true, false, 3, 5},    {"full", false, true, 5, 5},   {"full", false, false, 5, 5},
      {"REMOTE", true, true, 1, 1},   {"Full", false, false, 5, 5},  {"LiGhT", true, false, 2, 4},
      {"", true, true, 0, 0},         {"custom", true, true, 0, 0},  {"full ", true, true, 0, 0},
  };
  for (const Case& c : cases) {
    const ScanTypes types = scanTypesFor(c.scanType, c.enabled, c.available);
    // Streaming the type and both flags identifies the failing row.
    EXPECT_EQ(types.requested, c.requested) << c.scanType << " " << c.enabled << c.available;
    EXPECT_EQ(types.current, c.current) << c.scanType << " " << c.enabled << c.available;
  }
}

TEST(ScanTypes, ReadFromTheDaemonSettings) {
  // 9 is no possible result, so an output left untouched stays visible.
  uint32_t requested = 9, current = 9;
  // Full, enabled, not available: requested 3, while current is the local 5.
  getScanTypes(requested, current, [] { return DaemonScanSettings{"full", true, false}; });
  EXPECT_EQ(requested, 3u);
  EXPECT_EQ(current, 5u);
  // The defaults of settings that are absent: light, no remote scanning.
  getScanTypes(requested, current, [] { return DaemonScanSettings{}; });
  EXPECT_EQ(requested, 4u);
  EXPECT_EQ(current, 4u);
}

TEST(ScanTypes, AnUnreadableRegistryIsAnError) {
  uint32_t requested = 9, current = 9;
  EXPECT_THROW(getScanTypes(requested, current, []() -> DaemonScanSettings { throw std::runtime_error("no store"); }),
               std::runtime_error);
  // The throw must leave both outputs at 9.
  EXPECT_EQ(requested, 9u);
  EXPECT_EQ(current, 9u);
}

}  // namespace
}  // namespace velmora::agent::kelvo
