#include "agent/host/shell_quote.h"

#include <gtest/gtest.h>

#include "agent/process/shell_command.h"

namespace velmora::agent {
namespace {

// Each word must come back from the shell as exactly one unchanged argument.
TEST(ShellQuote, EveryWordReachesTheCommandUnchangedAsOneArgument) {
  const std::string words[] = {"",     "plain", "a b", "it's", "''", "$(echo injected)",
                               "`id`", "a\nb",  "*",   "-n",   "\\", "\"q\""};
  for (const std::string& word : words) {
    std::string output;
    ASSERT_EQ(runShellCommand(("set -- " + shellQuote(word) + "; printf '%s|%s' \"$#\" \"$1\"").c_str(), output), 0);
    EXPECT_EQ(output, "1|" + word) << word;
  }
}

TEST(ShellQuote, Form) {
  EXPECT_EQ(shellQuote("ferm"), "'ferm'");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

// Messages name a path as it streams: quoted, its quotes and backslashes escaped, so
// that a quote in a name never closes the quotes around it.
TEST(QuotedPath, QuotesAndEscapesAsAPathStreams) {
  const struct {
    std::string path, expected;
  } cases[] = {
      {"/var/crash/core.1", "\"/var/crash/core.1\""},
      {"/tmp/a \"b\"", "\"/tmp/a \\\"b\\\"\""},
      {"/tmp/back\\slash", "\"/tmp/back\\\\slash\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedPath(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace velmora::agent
