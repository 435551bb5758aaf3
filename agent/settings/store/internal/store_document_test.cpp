// The document text of a save against two JSON libraries other than the writer:
// nlohmann's serialiser and Python's json module must both print it unchanged.
#include "agent/settings/store/internal/store_document.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "agent/settings/store/internal/store_flatten.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"

namespace velmora::agent {
namespace {
using namespace storetest;
using nlohmann::json;

constexpr int64_t kStamp = 1700000000;

// Stores whose every entry loads back: paths in normal form, none below a value,
// small array indices, no "~" or "-"; values of every kind, names that need escapes.
SettingsMap randomStore(std::mt19937& random, int entries) {
  static const std::string names[] = {"a", "b",      "a-b",     "a.b",       "0",          "1",
                                      "2", "10",     "x y",     "q\"u",      "back\\",     "tab\t",
                                      "é", "schema", "version", "timestamp", "userconfig", "ctl\x01"};
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  SettingsMap store;
  for (int i = 0; i < entries; ++i) {
    std::string path;
    for (std::size_t depth = 1 + pick(4); depth > 0; --depth) path += "/" + names[pick(std::size(names))];
    switch (pick(5)) {
      case 0:
        store[path] = boolValue(pick(2) == 0);
        break;
      case 1:
        store[path] = intValue(static_cast<int64_t>(uint64_t{random()} << 32 | random()));
        break;
      case 2:
        store[path] = SettingValue{};
        break;
      default:
        store[path] = stringValue(names[pick(std::size(names))] + "\n\x7f" + std::to_string(i));
        break;
    }
  }
  // The schema joins an object only (the refusals are below).
  erase_if(store, [](const auto& entry) {
    return (entry.first == "/schema" && !entry.second.isNull) ||
           (entry.first.starts_with("/schema/") && std::isdigit(static_cast<unsigned char>(entry.first[8])));
  });
  // Nothing may lie below an entry that holds a value: those entries go.
  erase_if(store, [&store](const auto& entry) {
    for (std::size_t slash = entry.first.rfind('/'); slash != 0 && slash != std::string::npos;
         slash = entry.first.rfind('/', slash - 1)) {
      const auto parent = store.find(entry.first.substr(0, slash));
      if (parent != store.end() && !parent->second.isNull) return true;
    }
    return false;
  });
  return store;
}

// What a load of the saved document gives: every entry with a value, except those at
// or below /userconfig and the schema members, which the schema replaces.
std::map<std::string, SettingValue> expectedLoad(const SettingsMap& store) {
  std::map<std::string, SettingValue> values;
  for (const auto& [path, value] : store) {
    if (value.isNull || path.starts_with("/userconfig/") || path == "/userconfig") continue;
    if (path.starts_with("/schema/version") || path.starts_with("/schema/timestamp")) continue;
    values[path] = value;
  }
  values["/schema/timestamp"] = intValue(kStamp);
  values["/schema/version"] = intValue(1);
  return values;
}

std::map<std::string, SettingValue> loaded(const std::string& text) {
  SettingsMap map;
  EXPECT_TRUE(flattenSettings(map, json::parse(text), "/", 0));
  return {map.begin(), map.end()};
}

TEST(SettingsDocumentText, IsTheCanonicalCompactFormAndLoadsBack) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 400; ++i) {
    const SettingsMap store = randomStore(random, 1 + i % 40);
    const std::string text = settingsDocumentText(store, kStamp);
    ASSERT_EQ(json::parse(text).dump(), text);
    ASSERT_EQ(loaded(text), expectedLoad(store)) << text;
  }
}

// A large store gives the one canonical text whatever order its map iterates in:
// random (sorted from scratch), in byte order or reversed (a few ascending runs merged).
TEST(SettingsDocumentText, LargeStoresGiveOneTextInAnyOrder) {
  std::mt19937 random(15);
  const SettingsMap store = randomStore(random, 3000);
  const std::map<std::string, SettingValue> byteOrder(store.begin(), store.end());
  const SettingsMap sorted(byteOrder.begin(), byteOrder.end());
  const SettingsMap reversed(byteOrder.rbegin(), byteOrder.rend());
  const std::string text = settingsDocumentText(store, kStamp);
  ASSERT_EQ(json::parse(text).dump(), text);
  EXPECT_EQ(loaded(text), expectedLoad(store));
  EXPECT_EQ(settingsDocumentText(sorted, kStamp), text);
  EXPECT_EQ(settingsDocumentText(reversed, kStamp), text);
}

// The shapes of large stores: many groups of many settings, many small objects, long
// arrays; loaded in document order and changed by a set, or in any order. Children
// of thousands of entries, of one entry, and settings beside objects.
TEST(SettingsDocumentText, LargeShapesAreWrittenAsTheLibraryDumpsThem) {
  SettingsMap store;
  for (int g = 0; g < 300; ++g) {
    for (int i = 0; i < 40; ++i) {
      const std::string group = "/groups/group" + std::to_string(g);
      store[group + "/value" + std::to_string(i)] =
          i % 2 ? stringValue("text " + std::to_string(i)) : intValue(g * 100 + i);
      store["/items/g" + std::to_string(g / 7) + "/item" + std::to_string(g * 40 + i) + "/v"] = boolValue(i % 3 == 0);
    }
    store["/lists/l" + std::to_string(g % 5) + "/" + std::to_string(g / 5)] = intValue(g);
  }
  store["/groups/group7/value3"] = stringValue("changed");
  store["/groups/zz"] = SettingValue{};
  const std::map<std::string, SettingValue> byteOrder(store.begin(), store.end());
  const std::string text = settingsDocumentText(store, kStamp);
  ASSERT_EQ(json::parse(text).dump(), text);
  EXPECT_EQ(loaded(text), expectedLoad(store));
  EXPECT_EQ(settingsDocumentText(SettingsMap(byteOrder.rbegin(), byteOrder.rend()), kStamp), text);
}

TEST(SettingsDocumentText, PythonPrintsItUnchanged) {
  std::mt19937 random(7);
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += settingsDocumentText(randomStore(random, 60), kStamp) + "\n";
  vhtest::RunOptions options;
  options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  options.input = lines;
  const vhtest::RunResult r = vhtest::run(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "for line in sys.stdin.read().splitlines():\n"
       "    print(json.dumps(json.loads(line), sort_keys=True, separators=(',', ':'), ensure_ascii=False))\n"},
      options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, lines);
}

// Through "-" each entry appends an element of its own, after the indexed ones, so
// nothing placed is lost.
TEST(SettingsDocumentText, AppendsOneElementPerEntryThroughDash) {
  struct Case {
    const char* name;
    SettingsMap store;
    std::string members;
  } cases[] = {
      {"after_the_indices",
       {{"/l/0", stringValue("a")}, {"/l/-", stringValue("x")}, {"/l/2", stringValue("c")}},
       R"("l":["a",null,"c","x"])"},
      {"one_element_each",
       {{"/l/-/x", intValue(1)}, {"/l/-/y", intValue(2)}, {"/l/-", SettingValue{}}},
       R"("l":[null,{"x":1},{"y":2}])"},
      // The elements share the form that all entries through "-" give their node.
      {"shared_form", {{"/l/-/a", intValue(1)}, {"/l/-/0", intValue(2)}}, R"("l":[{"0":2},{"a":1}])"},
      {"nested", {{"/l/-/-", intValue(1)}, {"/l/-/3", intValue(2)}}, R"("l":[[1],[null,null,null,2]])"},
      {"a_name_in_an_object", {{"/o/-", intValue(1)}, {"/o/x", intValue(2)}}, R"("o":{"-":1,"x":2})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingsDocumentText(c.store, kStamp),
              "{" + c.members + R"(,"schema":{"timestamp":1700000000,"version":1}})")
        << c.name;
  }
}

TEST(SettingsDocumentText, RefusesWhatTheSchemaCannotJoin) {
  struct Case {
    const char* name;
    SettingsMap store;
    std::string error;
  } cases[] = {
      {"schema_a_value",
       {{"/schema", stringValue("x")}},
       "[json.exception.out_of_range.404] unresolved reference token 'version'"},
      {"schema_an_array",
       {{"/schema/0", intValue(1)}},
       "[json.exception.parse_error.109] parse error: array index 'version' is not a number"},
      // A fault of the entries' own form comes first, as it did when the document
      // was built before the schema was placed.
      {"form_before_schema",
       {{"/schema", stringValue("x")}, {"/z", intValue(1)}, {"/z/y", intValue(2)}},
       "the setting \"/z\" holds a value and has settings below it"},
      {"schema_before_text",
       {{"/a", stringValue("\xff")}, {"/schema/0", intValue(1)}},
       "[json.exception.parse_error.109] parse error: array index 'version' is not a number"},
      {"text_first_in_order",
       {{"/b", stringValue("\xfe")}, {"/a", stringValue("ok\xff")}},
       "[json.exception.type_error.316] invalid UTF-8 byte at index 2: 0xFF"},
  };
  for (const Case& c : cases) {
    try {
      settingsDocumentText(c.store, kStamp);
      ADD_FAILURE() << c.name << " was written";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
  // Replaced schema members are never written, so their text is not checked.
  EXPECT_EQ(settingsDocumentText({{"/schema/version", stringValue("\xff")}, {"/schema/a", boolValue(true)}}, kStamp),
            R"({"schema":{"a":true,"timestamp":1700000000,"version":1}})");
}

}  // namespace
}  // namespace velmora::agent
