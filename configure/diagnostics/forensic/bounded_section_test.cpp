#include "configure/diagnostics/forensic/bounded_section.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace velmora::configure {
namespace {

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// However a section is cut (a line past its budget, a bound of its input) and whatever
// its writer does afterwards, the cut line ends it once, naming the first bound it
// passed, and nothing follows it.
TEST(SectionOutput, TheCutLineEndsTheSectionExactlyOnce) {
  struct Case {
    const char* name;
    std::function<void(SectionOutput&)> steps;
    std::string expected;
  } cases[] = {
      {"a line past the budget, then another",
       [](SectionOutput& s) {
         s.write("abc\n");
         s.write("defg\n");
         s.write("h\n");
       },
       "abc\nt: cut here: the section passed its bound of 6 bytes\n"},
      {"a bound of its input, then a line",
       [](SectionOutput& s) {
         s.write("a\n");
         s.cutHere(100);
         s.write("b\n");
       },
       "a\nt: cut here: the section passed its bound of 100 bytes\n"},
      {"past the budget, then a bound of its input",
       [](SectionOutput& s) {
         s.write("abcdefg\n");
         s.cutHere(100);
       },
       "t: cut here: the section passed its bound of 6 bytes\n"},
      {"a bound of its input twice",
       [](SectionOutput& s) {
         s.cutHere(5);
         s.cutHere(5);
       },
       "t: cut here: the section passed its bound of 5 bytes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    SectionOutput section(out, "t", 6);
    c.steps(section);
    EXPECT_TRUE(section.cut());
    EXPECT_EQ(occurrences(out.str(), ": cut here: "), 1u);
    EXPECT_EQ(out.str(), c.expected);
  }
}

}  // namespace
}  // namespace velmora::configure
