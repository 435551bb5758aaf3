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

}  // namespace
}  // namespace velmora::agent
