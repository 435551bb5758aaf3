/*
 * Checks the text printUsage writes for a program path: usageLines captures it in a string stream
 * and splits it into lines, and the tests compare the header, chosen option lines, the line count,
 * the last line and the raw ending against fixed text.
 */
#include "configure/usage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace velmora::configure {
namespace {

// getline drops each newline, so a final newline adds no empty last entry; an empty line in the
// result can only come from a blank line inside the text.
std::vector<std::string> usageLines(const std::string& program) {
  std::ostringstream out;
  printUsage(out, program);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(Usage, StartsWithVersionAndTheProgramPathUnshortened) {
  const auto lines = usageLines("./build/bin/vhconfigure");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Varnholt Fieldkit version 7.9.0.200306");
  EXPECT_EQ(lines[1], "Usage: ./build/bin/vhconfigure <options> [arg...]");
  EXPECT_EQ(lines[2], "Options:");
}

TEST(Usage, DescriptionsStartAtColumn35) {
  const auto lines = usageLines("p");
  // Every description starts after 35 characters, and a continuation line is 35 spaces and its
  // text; the empty case needs a blank line somewhere in the output.
  struct Case { const char* line; } cases[] = {
      {"  -d <data>                        Use <data> when making a POST request (see -p)"},
      {"     --stelk-directory <directory> The directory where the legacy stelk executable is found"},
      {"                                   https_proxy environment variables"},
      {"  --check-feature <featureName>    Check if <featureName> is supported by the product"},
      {"  --check-fanotify-exec            Check if the kernel supports FAN_OPEN_EXEC_PERM"},
      {"Actions:"},
      {""},
  };
  for (const auto& c : cases) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
  }
  EXPECT_EQ(lines.back(), "  --check-fanotify-exec            Check if the kernel supports FAN_OPEN_EXEC_PERM");
  // Exactly 56 lines, so an added or dropped line fails here even when every looked-up line is
  // still found.
  EXPECT_EQ(lines.size(), 2u + 54u);
}

TEST(Usage, EndsWithExactlyOneNewline) {
  std::ostringstream out;
  printUsage(out, "p");
  // Checked on the raw text, since the line split above cannot see the final newline: the output
  // ends right after the last description with one newline and no blank line.
  EXPECT_TRUE(out.str().ends_with("FAN_OPEN_EXEC_PERM\n"));
}

}  // namespace
}  // namespace velmora::configure
