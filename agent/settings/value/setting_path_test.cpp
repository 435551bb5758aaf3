/*
 * Table tests for the setting path functions, each case printing its input on failure. They pin
 * down the edge cases: empty and root inputs, runs of slashes, and that dots, letter case and
 * other bytes pass through unchanged.
 */
#include "agent/settings/value/setting_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace velmora::agent {
namespace {

TEST(NormalizeSettingPath, BringsPathsToNormalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"///", "/"},
      {"global/cloud", "/global/cloud"},
      {"//global//cloud/", "/global/cloud"},
      {"/global/cloud//", "/global/cloud"},
      {"/a/./b", "/a/./b"},
      {"/a/../b", "/a/../b"},
      {"/Global", "/Global"},
      {"/a b/", "/a b"},
      {"a", "/a"},
      {"/a~1b\\c", "/a~1b\\c"},
  };
  // The input is quoted in the message, so an empty or blank input is still visible.
  for (const Case& c : cases) EXPECT_EQ(normalizeSettingPath(c.in), c.out) << '"' << c.in << '"';
}

TEST(IsChildPath, TellsStrictDescendants) {
  struct Case {
    const char* parent;
    const char* path;
    bool child;
  } cases[] = {
      {"/a", "/a/b", true},  {"/a", "/a/b/c", true}, {"/a", "/ab", false}, {"/a", "/a", false},   {"/a", "/", false},
      {"/a", "/A/b", false}, {"/", "/a", true},      {"/", "/", false},    {"/a/", "/a/b", true}, {"/a/", "/a/", false},
      {"", "/a", true},      {"", "/", true},        {"", "a", false},     {"", "", false},       {"/a/b", "/a", false},
  };
  // The rows cover a prefix that is not a component boundary (/a and /ab), equal paths, case
  // differences, and an empty parent, which takes even /.
  for (const Case& c : cases) EXPECT_EQ(isChildPath(c.parent, c.path), c.child) << c.parent << " " << c.path;
}

TEST(RelativeSettingPath, GivesTheRemainderBelowTheParent) {
  struct Case {
    const char* parent;
    const char* path;
    const char* remainder;
  } cases[] = {
      {"/a", "/a/b/c", "b/c"},
      {"/a", "/a/b", "b"},
      {"/", "/a/b", "a/b"},
      {"/a/", "/a/b", "b"},
      {"/a", "/a//b", "/b"},
      {"", "/a", "a"},
      {"", "/", ""},
      // Not below the parent: refused.
      {"/a", "/b", nullptr},
      {"/a", "/a", nullptr},
      {"/a", "/ab", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.parent << " / " << c.path);
    // A null remainder marks a case that must throw.
    if (c.remainder) {
      EXPECT_EQ(relativeSettingPath(c.parent, c.path), c.remainder) << c.parent << " " << c.path;
      continue;
    }
    try {
      relativeSettingPath(c.parent, c.path);
      ADD_FAILURE() << "no failure for " << c.parent << " " << c.path;
    } catch (const std::invalid_argument& e) {
      // The message text is part of the contract, not only the exception type.
      EXPECT_STREQ(e.what(), "not a parent");
    }
  }
}

TEST(ChildSettingName, NamesTheFirstComponentOfARemainder) {
  struct Case {
    const char* remainder;
    const char* name;
  } cases[] = {
      {"b/c", "b"}, {"b", "b"}, {"", ""}, {"/b", "/"}, {"b//c", "b"}, {"b/", "b"},
  };
  // A remainder that starts with a slash comes from a doubled slash in the path, as /a//b below /a
  // gives /b, and it names the child /.
  for (const Case& c : cases) EXPECT_EQ(childSettingName(c.remainder), c.name) << '"' << c.remainder << '"';
}

TEST(JoinSettingPath, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* component;
    const char* joined;
  } cases[] = {
      {"/a", "b", "/a/b"},     {"/a/", "/b", "/a/b"},  {"/a", "/b", "/a/b"}, {"/a/", "b", "/a/b"},
      {"/a", "", "/a"},        {"", "", ""},           {"", "b", "/b"},      {"/", "b", "/b"},
      {"/a", "b/c", "/a/b/c"}, {"/a", "//b", "/a//b"},  // only the first slash of the component goes
  };
  // One leading slash of a non-empty component is always dropped, and one slash is added after
  // base unless base already ends in one. So an empty base still gains a leading slash: an empty
  // base plus b gives /b.
  for (const Case& c : cases)
    EXPECT_EQ(joinSettingPath(c.base, c.component), c.joined) << c.base << " + " << c.component;
}

// The depth of the normal form, so that set can refuse a path before normalising it.
TEST(SettingPathDepth, CountsTheComponentsOfTheNormalForm) {
  struct Case {
    const char* path;
    std::size_t depth;
  } cases[] = {
      {"", 0}, {"/", 0}, {"///", 0}, {"a", 1}, {"//a//", 1}, {"/a/b", 2}, {"a//b/c/", 3}, {"/./..", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(settingPathDepth(c.path), c.depth) << '"' << c.path << '"';
    const std::string normal = normalizeSettingPath(c.path);
    const auto slashes = static_cast<std::size_t>(std::count(normal.begin(), normal.end(), '/'));
    // This cross-checks against the normal form, where every component is preceded by exactly one
    // slash, except the root / which has a slash and no component. /./.. counts 2, because dots
    // are ordinary names.
    EXPECT_EQ(c.depth, normal == "/" ? 0 : slashes) << normal;
  }
}

}  // namespace
}  // namespace velmora::agent
