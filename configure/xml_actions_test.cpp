/*
 * Checks splitXPathAssignment against a table of arguments, each with its expected path and value,
 * or neither when no unescaped "=" splits it.
 */
#include "configure/xml_actions.h"

#include <gtest/gtest.h>

namespace velmora::configure {
namespace {

TEST(SplitXPathAssignment, SplitsAtTheFirstUnescapedEquals) {
  // Path and value are both empty for an argument that does not split; in the second case,
  // trimming removes the path's spaces and tab, but the value keeps its spaces.
  struct Case { std::string argument; std::optional<std::string> path, value; } cases[] = {
      {"a\\=b=c", "a=b", "c"},
      {" /x/@v \t= v ", "/x/@v", " v "},
      {"/x=a=b", "/x", "a=b"},
      {"/x=a\\=b\\\\c", "/x", "a=b\\c"},
      {"a\\\\=b", "a\\", "b"},     // an escaped backslash does not escape the "="
      {"/x=", "/x", ""},
      {"=v", "", "v"},
      {"/x=v\\", "/x", "v"},       // a trailing backslash is dropped
      {"a\\=b", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto split = splitXPathAssignment(c.argument);
    // A mismatch here ends the test, so the dereferences below only run on a case with a split on
    // both sides.
    ASSERT_EQ(split.has_value(), c.path.has_value()) << c.argument;
    if (!split) continue;
    EXPECT_EQ(split->path, *c.path) << c.argument;
    EXPECT_EQ(split->value, *c.value) << c.argument;
  }
}

}  // namespace
}  // namespace velmora::configure
