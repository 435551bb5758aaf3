/*
 * Tests the read-only registry over an in-memory map: listing children, taking subtrees, plain
 * lookups, the typed getters, and recording whether an existing store file failed to load. The
 * fixture builds one registry, and each test runs a table of paths against it.
 */
#include "agent/settings/settings_registry.h"

#include <gtest/gtest.h>

#include "agent/settings/store/settings_store.h"
#include "testing/log_capture.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;

// A registry over a store of the test's own: no file, values set in place.
class RegistryRead : public testing::Test {
 protected:
  void SetUp() override {
    // "/ab" shares its text prefix with "/a" without being below it, and "/n" holds a null value,
    // so both edge cases sit in every table below.
    registry_ = std::make_unique<SettingsRegistryRead>(files_.storeFile("none"), files_.keys(),
                                                       SettingsMap{{"/a/b/c", intValue(1)},
                                                                   {"/a/b/d", stringValue("x")},
                                                                   {"/a/e", boolValue(true)},
                                                                   {"/f", intValue(5)},
                                                                   {"/n", SettingValue{}},
                                                                   {"/ab", intValue(2)}});
  }
  StoreFiles files_;
  vhtest::LogCapture log_{LOG_LEVEL_ERROR};
  std::unique_ptr<SettingsRegistryRead> registry_;
};

TEST_F(RegistryRead, ChildrenAreTheNamesDirectlyBelow) {
  struct Case {
    const char* path;
    std::set<std::string> children;
  } cases[] = {
      {"/a", {"b", "e"}},
      {"//a//", {"b", "e"}},
      {"a", {"b", "e"}},
      {"/", {"a", "ab", "f", "n"}},
      {"", {"a", "ab", "f", "n"}},
      {"/a/b", {"c", "d"}},
      {"/a/b/c", {}},
      {"/missing", {}},
      {"/A", {}},
  };
  // The cases show that "//a//" and "a" normalise to "/a" and that "" means the root. A leaf has
  // no children, "/ab" is no child of "/a", and lookups are case-sensitive, so "/A" finds nothing.
  for (const Case& c : cases) EXPECT_EQ(registry_->getChildren(c.path), c.children) << c.path;
}

TEST_F(RegistryRead, SubtreeHoldsThePathAndEverythingBelowInOrder) {
  using Subtree = std::map<std::string, SettingValue>;
  struct Case {
    const char* path;
    Subtree subtree;
  } cases[] = {
      {"/a", {{"/a/b/c", intValue(1)}, {"/a/b/d", stringValue("x")}, {"/a/e", boolValue(true)}}},
      {"//a//", {{"/a/b/c", intValue(1)}, {"/a/b/d", stringValue("x")}, {"/a/e", boolValue(true)}}},
      {"/a/b/c", {{"/a/b/c", intValue(1)}}},
      {"/n", {{"/n", SettingValue{}}}},
      {"/missing", {}},
  };
  // A path that is itself a leaf yields just that entry, and "/n" is kept although its value is
  // null.
  for (const Case& c : cases) EXPECT_EQ(registry_->getAll(c.path), c.subtree) << c.path;
  // The root returns all six entries, the null one included.
  EXPECT_EQ(registry_->getAll("/").size(), 6u);
}

TEST_F(RegistryRead, LookupsNormaliseAndAbsentPathsAreNull) {
  EXPECT_EQ(registry_->get("a//b/c/"), intValue(1));
  const SettingValue absent = registry_->get("/a/b");
  // An absent path gives a null value whose variant holds its first alternative, the bool false.
  EXPECT_TRUE(absent.isNull);
  EXPECT_EQ(absent.value.index(), 0u);
  EXPECT_FALSE(std::get<bool>(absent.value));
}

TEST_F(RegistryRead, TypedGettersNeverConvert) {
  std::string text = "unchanged";
  bool flag = false;
  int64_t number = 42;
  struct Case {
    const char* path;
    bool isString, isBool, isNumber;
  } cases[] = {
      {"/a/b/d", true, false, false}, {"/a/e", false, true, false},      {"/f", false, false, true},
      {"/n", false, false, false},    {"/missing", false, false, false}, {"/a", false, false, false},
  };
  // Each getter succeeds only when the stored alternative matches its type. Null, missing and
  // inner paths such as "/a" fail all three.
  for (const Case& c : cases) {
    EXPECT_EQ(registry_->getString(c.path, text), c.isString) << c.path;
    EXPECT_EQ(registry_->getBool(c.path, flag), c.isBool) << c.path;
    EXPECT_EQ(registry_->getNumber(c.path, number), c.isNumber) << c.path;
  }
  // After the loop each output holds the value from its single successful row: "x", true and 5.
  EXPECT_EQ(text, "x");
  EXPECT_TRUE(flag);
  EXPECT_EQ(number, 5);

  std::string untouched = "before";
  // A failed getter leaves its output parameter unchanged.
  EXPECT_FALSE(registry_->getString("/f", untouched));
  EXPECT_EQ(untouched, "before");
}

TEST_F(RegistryRead, RecordsWhetherAnExistingFileFailedToLoad) {
  ASSERT_TRUE(saveSettingsStore({{"/a", intValue(1)}}, files_.storeFile("good"), files_.keys()));
  files_.dir().write("var/cache/settings.bad.enc", "not a store");
  struct Case {
    const char* name;
    bool failed;
    std::size_t entries;
  } cases[] = {{"good", false, 3}, {"missing", false, 0}, {"bad", true, 0}};
  for (const Case& c : cases) {
    SettingsRegistryRead registry(files_.storeFile(c.name), files_.keys());
    EXPECT_EQ(registry.loadFailed(), c.failed) << c.name;
    EXPECT_EQ(registry.getAll("/").size(), c.entries) << c.name;
  }
}

}  // namespace
}  // namespace velmora::agent
