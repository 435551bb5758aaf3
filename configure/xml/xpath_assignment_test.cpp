#include "configure/xml/xpath_assignment.h"

#include <gtest/gtest.h>

namespace velmora::configure {

void PrintTo(const XPathAssignment& a, std::ostream* out) { *out << '"' << a.path << "\" = \"" << a.value << '"'; }

namespace {

TEST(XPathAssignment, SplitsAtTheFirstUnescapedEquals) {
  struct Case {
    std::string argument;
    std::optional<XPathAssignment> expected;
  } cases[] = {
      {"/a/b=1", XPathAssignment{"/a/b", "1"}},
      {"/a=", XPathAssignment{"/a", ""}},
      {"=v", XPathAssignment{"", "v"}},
      {"/a=b=c", XPathAssignment{"/a", "b=c"}},
      {"/a[@k\\=1]=v", XPathAssignment{"/a[@k=1]", "v"}},  // an escaped "=" stays in the path
      {"/a=x\\=y", XPathAssignment{"/a", "x=y"}},          // escapes after the split are dropped too
      {"/a\\\\=v", XPathAssignment{"/a\\", "v"}},          // an escaped backslash does not escape "="
      {"/a\\b=v\\", XPathAssignment{"/ab", "v"}},          // a lone trailing backslash is dropped
      {"/a\\=b", std::nullopt},
      {"/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(splitXPathAssignment(c.argument), c.expected) << c.argument;
}

}  // namespace
}  // namespace velmora::configure
