/*
 * Checks trimChars against a table: quote and blank sets are removed from both ends, inner quotes
 * are kept, and an empty set returns the text unchanged.
 */
#include "configure/text_trim.h"

#include <gtest/gtest.h>

namespace velmora::configure {
namespace {

TEST(TrimChars, RemovesTheSetFromBothEnds) {
  const std::string quotes = std::string(" \t\r\n'\"", 6);
  struct Case { std::string text; std::string chars; std::string expected; } cases[] = {
      {"  \"ubuntu\"\n", quotes, "ubuntu"},
      {"'a b'", quotes, "a b"},
      {" \t'\"\r\n", quotes, ""},
      {"", quotes, ""},
      {"  x  ", "", "  x  "},
      {"xxaxx", "x", "a"},
      {"a\"b", quotes, "a\"b"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimChars(c.text, c.chars), c.expected) << c.text;
}

}  // namespace
}  // namespace velmora::configure
