/*
 * Checks flattenSettings against small documents, starting each walk at "/" and depth 0. It covers
 * the expected path-to-value maps, values already in the map winning, and the depth limit, where a
 * chain of nested objects shows how many levels are kept and whether the loss is reported.
 */
#include "agent/settings/store/internal/store_flatten.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;
using nlohmann::json;

// n nested objects "l" around a chain whose member at every level is "v": <level>.
json nested(int levels) {
  // Built from the innermost level out, so nested(3) is {"l":{"l":{"v":3},"v":2},"v":1}, and level
  // k's value sits after k-1 "/l" components.
  json node = json::object();
  for (int level = levels; level >= 1; --level) {
    json outer = json::object();
    outer["v"] = level;
    if (level < levels) outer["l"] = node;
    node = outer;
  }
  return node;
}

TEST(FlattenSettings, TurnsDocumentsIntoPathKeyedValues) {
  // The largest unsigned 64-bit value, which keeps its bits and reads back as -1.
  const std::string max = "18446744073709551615";
  struct Case {
    const char* name;
    std::string json;
    std::map<std::string, SettingValue> expected;
  } cases[] = {
      {"nested_objects",
       R"({"global":{"cloud":{"proxy":{"host":"h","port":8080}}},"on":true})",
       {{"/global/cloud/proxy/host", stringValue("h")},
        {"/global/cloud/proxy/port", intValue(8080)},
        {"/on", boolValue(true)}}},
      {"array_elements",
       R"({"list":["a",{"x":false},[7]]})",
       {{"/list/0", stringValue("a")}, {"/list/1/x", boolValue(false)}, {"/list/2/0", intValue(7)}}},
      {"numbers",
       R"({"f":3.7,"g":-3.7,"max":)" + max + R"(,"neg":-5,"huge":1e300,"tiny":-1e300,"z":-0.0})",
       {{"/f", intValue(3)},
        {"/g", intValue(-3)},
        {"/max", intValue(-1)},
        {"/neg", intValue(-5)},
        {"/huge", intValue(INT64_MAX)},
        {"/tiny", intValue(INT64_MIN)},
        {"/z", intValue(0)}}},
      {"nothing_for_null_and_empty", R"({"n":null,"o":{},"a":[],"s":""})", {{"/s", stringValue("")}}},
      {"top_level_array", R"([1,"b"])", {{"/0", intValue(1)}, {"/1", stringValue("b")}}},
      {"top_level_value", R"("x")", {{"/", stringValue("x")}}},
      {"first_value_stays", R"({"a":{"b":1},"a/b":2})", {{"/a/b", intValue(1)}}},
      {"slash_in_a_name", R"({"a":{"/b":1}})", {{"/a//b", intValue(1)}}},
      {"names_as_they_stand",
       R"({"a~b":{"c d":"e"},"Upper":1})",
       {{"/a~b/c d", stringValue("e")}, {"/Upper", intValue(1)}}},
  };
  // In first_value_stays the members iterate in byte order, so "a" writes /a/b before "a/b"
  // reaches the same path and is ignored.
  for (const Case& c : cases) {
    SettingsMap map;
    EXPECT_TRUE(flattenSettings(map, json::parse(c.json), "/", 0)) << c.name;
    EXPECT_EQ(sorted(map), c.expected) << c.name;
  }
}

TEST(FlattenSettings, KeepsWhatTheMapAlreadyHolds) {
  SettingsMap map{{"/a", stringValue("old")}};
  flattenSettings(map, json::parse(R"({"a":"new","b":"new"})"), "/", 0);
  EXPECT_EQ(map.at("/a"), stringValue("old"));
  EXPECT_EQ(map.at("/b"), stringValue("new"));
}

TEST(FlattenSettings, DropsValuesBeyondTheDepthLimitAndSaysSo) {
  struct Case {
    int levels;
    int kept;
    bool complete;
  } cases[] = {{32, 32, true}, {33, 33, true}, {34, 33, false}, {40, 33, false}};
  // With 34 levels the innermost object is walked at depth 33, which the limit drops, so its value
  // is lost and false is returned; with 33 levels it is walked at depth 32 and kept.
  for (const Case& c : cases) {
    SettingsMap map;
    EXPECT_EQ(flattenSettings(map, nested(c.levels), "/", 0), c.complete) << c.levels;
    EXPECT_EQ(map.size(), static_cast<size_t>(c.kept)) << c.levels;
    std::string deepest = "";
    for (int i = 1; i < c.kept; ++i) deepest += "/l";
    EXPECT_EQ(map.at(deepest + "/v"), intValue(c.kept)) << c.levels;
  }
  // Nothing but empty structure beyond the limit is no loss.
  json empty = json::object();
  // Forty levels of objects whose only member is the next one, with nothing at the bottom.
  for (int i = 0; i < 40; ++i) empty = json{{"l", empty}};
  SettingsMap map;
  EXPECT_TRUE(flattenSettings(map, empty, "/", 0));
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace velmora::agent
