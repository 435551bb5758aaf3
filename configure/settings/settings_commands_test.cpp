/*
 * Runs setSettingArgument on in-memory streams for the "-s -" form, with inputs that must each
 * fail before any setting is stored. Each case expects status 1, exactly the one error line it
 * names, and nothing on standard output.
 */
#include "configure/settings/settings_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/string_streams.h"

namespace velmora::configure {
namespace {

// "-s -" reads the handler's input stream; these inputs fail before the store is touched.
TEST(SetSettingArgument, AHyphenReadsTheInputStreamItIsGiven) {
  struct Case {
    const char* name;
    std::string argument;
    std::string input;
    bool unreadable;
    std::string err;
  } cases[] = {
      {"line_without_equals", "-", "no assignment\n", false, "expected a <setting>=<value> string\n"},
      {"blanks_around_the_hyphen", " - ", "still none\n", false, "expected a <setting>=<value> string\n"},
      {"unreadable_input", "-", "", true, "failed to read standard input\n"},
  };
  for (const Case& c : cases) {
    vhtest::StringStreams streams(c.input);
    // Setting badbit before the call makes the first read fail, so the empty input is never parsed
    // and the read-failure message is expected instead.
    if (c.unreadable) streams.in.setstate(std::ios::badbit);
    EXPECT_EQ(setSettingArgument(c.argument, streams), 1) << c.name;
    EXPECT_EQ(streams.errText(), c.err) << c.name;
    EXPECT_EQ(streams.outText(), "") << c.name;
  }
}

}  // namespace
}  // namespace velmora::configure
