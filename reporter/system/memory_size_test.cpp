/*
 * Checks getRamSize against fixture memory tables: each MemTotal in KiB becomes its whole GiB
 * count plus one, and every failure leaves zero with exactly one tagged error line. The output
 * starts at 99 so that a result left untouched would show.
 */
#include <gtest/gtest.h>

#include <vector>

#include "reporter/system/machine_info.h"
#include "testing/fixture_tree.h"
#include "testing/log_capture.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

// Traced: 16777215 >> 20 is 15, giving 16; 16777216 >> 20 is 16, giving 17; 512 >> 20 is 0, giving
// 1. A MemTotal that follows an empty line is not found, and a value that is not a number or is
// too large surfaces as the stoul exception text.
TEST(GetRamSize, WholeGibibytesPlusOne) {
  struct Case {
    const char* name;
    std::string meminfo;
    uint32_t size;
    std::string error;
  } cases[] = {
      {"typical", "MemTotal:       16318844 kB\nMemFree:         1 kB\n", 16, ""},
      {"just_under_16", "MemTotal: 16777215 kB\n", 16, ""},
      {"exactly_15", "MemTotal: 15728640 kB\n", 16, ""},
      {"exactly_16", "MemTotal: 16777216 kB\n", 17, ""},
      {"small", "MemTotal: 512 kB\n", 1, ""},
      {"key_missing", "MemFree: 1 kB\n", 0, "cannot determine RAM size"},
      {"key_after_empty_line", "MemFree: 1 kB\n\nMemTotal: 16777216 kB\n", 0, "cannot determine RAM size"},
      {"not_a_number", "MemTotal: lots kB\n", 0, "caught std::exception | type: std::invalid_argument | what(): stoul"},
      {"too_big", "MemTotal: 99999999999999999999999 kB\n", 0,
       "caught std::exception | type: std::out_of_range | what(): stoul"},
  };
  for (const Case& c : cases) {
    FixtureTree tree(testing::Files{{"proc/meminfo", c.meminfo}});
    vhtest::LogCapture log;
    uint32_t size = 99;
    getRamSize(size, tree.paths());
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(log.texts(LOG_LEVEL_ERROR),
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{"KELVO_COMMON: " + c.error})
        << c.name;
  }
}

// With no meminfo at all, the key reader's open warning comes first and the size error follows it.
TEST(GetRamSize, MissingTableGivesZeroWithTheOpenWarning) {
  FixtureTree tree;
  vhtest::LogCapture log;
  uint32_t size = 99;
  getRamSize(size, tree.paths());
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(
      log.lines(),
      (std::vector<vhtest::LogCapture::Line>{
          {LOG_LEVEL_WARNING, "KELVO_UTILITY: std::ifstream::open failed | file: " + (tree / "proc/meminfo").string()},
          {LOG_LEVEL_ERROR, "KELVO_COMMON: cannot determine RAM size"}}));
}

}  // namespace
}  // namespace velmora::agent::kelvo
