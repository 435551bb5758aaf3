/*
 * Checks both processor descriptions against fixture tables built from one x86 block and one ARM
 * block. It also checks the ARM name tables for known and unknown codes, and which description
 * getCpuDescription picks for the build. Every case starts from a stale description and expects
 * exactly one tagged error line when the result is empty.
 */
#include <gtest/gtest.h>

#include <vector>

#include "reporter/system/machine_info.h"
#include "testing/fixture_tree.h"
#include "testing/log_capture.h"

namespace velmora::agent::kelvo {
namespace {

using testing::FixtureTree;

const std::string kX86Block =
    "processor\t: 0\n"
    "vendor_id\t: GenuineIntel\n"
    "cpu family\t: 6\n"
    "model\t\t: 140\n"
    "model name\t: 11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz\n"
    "stepping\t: 1\n"
    "microcode\t: 0xa4\n"
    "flags\t\t: fpu vme de pse\n";

// The architecture line has no tab before its colon. Implementer 0x41 with part 0xd08 describes as
// ARM Cortex-A72.
const std::string kArmBlock =
    "processor\t: 0\n"
    "BogoMIPS\t: 108.00\n"
    "Features\t: fp asimd evtstrm crc32 cpuid\n"
    "CPU implementer\t: 0x41\n"
    "CPU architecture: 8\n"
    "CPU variant\t: 0x0\n"
    "CPU part\t: 0xd08\n"
    "CPU revision\t: 3\n";

// Replaces only the first occurrence, and the caller must pass text that occurs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Drops the text from the first occurrence of key through the end of its line.
std::string removedLine(const std::string& text, const std::string& key) {
  const size_t start = text.find(key);
  return text.substr(0, start) + text.substr(text.find('\n', start) + 1);
}

struct CpuCase {
  const char* name;
  void (*describe)(std::string&, const SystemPaths&);
  std::string cpuinfo;  // empty: no processor table
  std::string description;
  std::string error;  // the level-0 line after the tag, or empty
};

void PrintTo(const CpuCase& c, std::ostream* out) { *out << c.name; }

class CpuDescription : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuDescription, FromTheFirstProcessorBlock) {
  const CpuCase& c = GetParam();
  FixtureTree tree;
  // An empty cpuinfo writes no file, so that case reads a missing table.
  if (!c.cpuinfo.empty()) tree.write("proc/cpuinfo", c.cpuinfo);
  vhtest::LogCapture log;
  std::string description = "stale";
  c.describe(description, tree.paths());
  EXPECT_EQ(description, c.description);
  const std::vector<std::string> errors = log.texts(LOG_LEVEL_ERROR);
  if (c.error.empty())
    EXPECT_TRUE(errors.empty());
  else
    EXPECT_EQ(errors, std::vector<std::string>{"KELVO_COMMON: " + c.error});
}

// Traced: a stepping line removed from the first block but present in the second still fails.
// Implementer 0x4d gives "Implementer 0x4d", with its part printed as "0x1". Part 0x516 has no
// name under ARM. The unprefixed codes 61 and 23 are read as hexadecimal and name an APPLE core.
// The text zz throws from stoul.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuDescription,
    ::testing::Values(
        CpuCase{"x86", getX86CpuDescription, kX86Block + "\n" + replaced(kX86Block, ": 0\n", ": 1\n"),
                "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz | GenuineIntel Family 6 Model 140 Stepping 1", ""},
        CpuCase{"x86_key_only_in_a_later_block", getX86CpuDescription,
                removedLine(kX86Block, "stepping") + "\n" + kX86Block, "", "cannot assemble CPU description"},
        CpuCase{"x86_no_table", getX86CpuDescription, "", "", "cannot assemble CPU description"},
        CpuCase{"arm_known_core", getArmCpuDescription, kArmBlock + "\n" + kArmBlock,
                "ARM Cortex-A72 | Architecture 8 Variant 0x0", ""},
        CpuCase{"arm_unknown_implementer", getArmCpuDescription,
                replaced(replaced(kArmBlock, "0x41", "0x4d"), "0xd08", "0x1"),
                "Implementer 0x4d 0x1 | Architecture 8 Variant 0x0", ""},
        CpuCase{"arm_part_of_another_implementer", getArmCpuDescription, replaced(kArmBlock, "0xd08", "0x516"),
                "ARM 0x516 | Architecture 8 Variant 0x0", ""},
        CpuCase{"arm_codes_without_prefix", getArmCpuDescription,
                replaced(replaced(kArmBlock, "0x41", "61"), "0xd08", "23"),
                "APPLE M1-FireStorm | Architecture 8 Variant 0x0", ""},
        CpuCase{"arm_not_hexadecimal", getArmCpuDescription, replaced(kArmBlock, "0xd08", "zz"), "",
                "caught std::exception | type: std::invalid_argument | what(): stoul"},
        CpuCase{"arm_key_missing", getArmCpuDescription, removedLine(kArmBlock, "CPU variant"), "",
                "cannot assemble CPU description"}),
    [](const auto& info) { return std::string(info.param.name); });

// Part names are looked up under their implementer, so 0x100 is named under 0x42 but printed as
// 0x100 under 0x41. Unknown codes print in lower-case hexadecimal with 0x, except zero, which
// prints as a bare 0.
TEST(ArmProcessorNames, KnownCodesUnderTheirImplementerElseHexadecimal) {
  struct Case {
    unsigned long implementer;
    unsigned long part;
    const char* vendor;
    const char* core;
  } cases[] = {
      {0x41, 0xd4d, "ARM", "Cortex-A715"},
      {0x42, 0x100, "BRCM", "Brahma-B53"},
      {0x43, 0xb6, "CAVIUM", "OctX2-95xxO"},
      {0x46, 0x1, "FUJITSU", "A64fx"},
      {0x48, 0xd01, "HISI", "TSV100"},
      {0x4e, 0x4, "NVIDIA", "Carmel"},
      {0x50, 0x0, "APM", "Potenza"},
      {0x51, 0xc00, "QCOM", "Falkor"},
      {0x61, 0x39, "APPLE", "M2-Avalanche-max"},
      {0xc0, 0xac3, "AMPERE", "Ampere1"},
      {0x41, 0x100, "ARM", "0x100"},  // a Broadcom part under ARM
      {0x50, 0x1, "APM", "0x1"},
      {0x0, 0x0, "Implementer 0", "0"},
      {0xff, 0xABC, "Implementer 0xff", "0xabc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getArmImplementerName(c.implementer), c.vendor) << std::hex << c.implementer;
    EXPECT_EQ(getArmPartName(c.implementer, c.part), c.core) << std::hex << c.implementer << " " << c.part;
  }
}

TEST(GetCpuDescription, UsesTheBuildArchitecturesTable) {
  // The two blocks are joined without a blank line, so both sets of keys sit in the first block
  // and only the build's architecture decides the result.
  FixtureTree tree(testing::Files{{"proc/cpuinfo", kX86Block + kArmBlock}});
  std::string description;
  getCpuDescription(description, tree.paths());
#if defined(__aarch64__)
  EXPECT_EQ(description, "ARM Cortex-A72 | Architecture 8 Variant 0x0");
#else
  EXPECT_EQ(description, "11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz | GenuineIntel Family 6 Model 140 Stepping 1");
#endif
}

}  // namespace
}  // namespace velmora::agent::kelvo
