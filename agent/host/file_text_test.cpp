#include "agent/host/file_text.h"

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

TEST(ReadWholeFile, ReadsEverythingOrReportsFailure) {
  vhtest::TempDir tmp;
  const std::string binary("a\0b\nc", 5);
  tmp.write("data", binary);
  std::string text = "old";
  EXPECT_TRUE(readWholeFile(tmp / "data", text));
  EXPECT_EQ(text, binary);
  EXPECT_FALSE(readWholeFile(tmp / "missing", text));
  EXPECT_FALSE(readWholeFile(tmp.path(), text));  // a directory cannot be read
}

TEST(ReadFirstLine, GivesTheFirstLineOrReportsFailure) {
  vhtest::TempDir tmp;
  struct Case { std::string content; bool read; std::string line; } cases[] = {
      {"first\nsecond\n", true, "first"},
      {"no line end", true, "no line end"},
      {"\nsecond", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    tmp.write("f", c.content);
    std::string line = "old";
    EXPECT_EQ(readFirstLine(tmp / "f", line), c.read) << c.content;
    EXPECT_EQ(line, c.line) << c.content;
  }
  std::string line = "old";
  EXPECT_FALSE(readFirstLine(tmp / "missing", line));
  EXPECT_EQ(line, "");
  EXPECT_FALSE(readFirstLine(tmp.path(), line));  // a directory
}

}  // namespace
}  // namespace velmora::agent
