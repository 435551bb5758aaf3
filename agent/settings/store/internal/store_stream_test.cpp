// The event-driven load against the walk of the parsed document, which it replaces
// for every document a save writes.
#include "agent/settings/store/internal/store_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>
#include <vector>

#include "agent/settings/store/internal/store_flatten.h"
#include "agent/settings/store/internal/store_schema.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// What a load gives: the values, whether all were kept, or the error.
struct Outcome {
  std::map<std::string, SettingValue> values;
  bool complete = true;
  std::string error;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << (o.complete ? "complete" : "incomplete") << " error=\"" << o.error << "\" {";
  for (const auto& [path, value] : o.values) {
    *out << path << "=";
    PrintTo(value, out);
    *out << " ";
  }
  *out << "}";
}

Outcome walked(const std::string& text) {
  Outcome outcome;
  try {
    const json document = json::parse(text);
    checkSchemaVersion(document);
    SettingsMap map;
    outcome.complete = flattenSettings(map, document, "/", 0);
    outcome.values = {map.begin(), map.end()};
  } catch (const json::parse_error& e) {
    outcome.error = settingsSyntaxError(e.byte);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// The event-driven load; a document it leaves to the walk gives the walk's outcome,
// as in the loader, when that is allowed.
Outcome streamed(const std::string& text, const std::string* only = nullptr, bool walkAllowed = false) {
  Outcome outcome;
  try {
    SettingsMap map;
    const StreamedStore result = streamSettings(text, map, only);
    if (result == StreamedStore::NeedsDocument) {
      EXPECT_TRUE(walkAllowed) << "left to the walk: " << text;
      return walked(text);
    }
    outcome.complete = result == StreamedStore::Complete;
    outcome.values = {map.begin(), map.end()};
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// n objects "l" deep, each also holding "v", around the given innermost value.
std::string chain(int levels, const std::string& inner, const std::string& wrap = R"({"l":%,"v":1})") {
  std::string text = inner;
  for (int i = 0; i < levels; ++i) {
    const std::size_t at = wrap.find('%');
    text = wrap.substr(0, at) + text + wrap.substr(at + 1);
  }
  return text;
}

TEST(StreamSettings, GivesWhatTheWalkOfTheDocumentGives) {
  const std::string documents[] = {
      R"({"a":{"b":true,"c":5},"d":"x","schema":{"timestamp":1700000000,"version":1}})",
      R"({"list":["a",{"x":false},[7,[8,{"y":null}]],null,[]],"o":{}})",
      R"({"f":3.7,"g":-3.7,"huge":1e300,"max":18446744073709551615,"min":-9223372036854775808,"z":-0.0})",
      R"({"a":{"b":1},"a/b":2})",                      // first value stays
      R"({"a":{"/b":1},"a/":{"b":2}})",                // names holding "/"
      R"([1,"b",{"c":[true]}])",                       // top-level array
      R"("x")", "17", "null", "[]", "{}",              // top-level values
      R"({"s":"q\"b\\n\n\u0001\u00e9\ud83d\ude00"})",  // escapes and UTF-8
      R"({"schema":{"version":-7.5}})", R"({"schema":{"version":true}})", R"({"schema":{"version":1.9}})",
      R"({"schema":{"version":2}})", R"({"schema":{"version":"1"}})", R"({"schema":{"version":null}})",
      R"({"schema":{"version":{"a":1}}})", R"({"schema":{"version":[2]}})", R"({"schema":[{"version":2}]})",
      R"({"schema":{"a":{"version":2}}})", R"({"schema/version":2})", R"([{"schema":{"version":2}}])",
      R"({"schema":{"version":-1}})", R"({"schema":{"version":1e30}})",
      // Around the depth limit, through objects, arrays of values and arrays of arrays.
      chain(32, "{}"), chain(33, R"({"x":1})"), chain(34, R"({"x":1})"), chain(40, "{}"),
      chain(40, R"({"x":null})", R"({"l":%})"), chain(31, "[1,[2,[3]]]"), chain(32, "[1,[2,[3]]]"),
      chain(33, "[1,[2,[3]]]"), chain(16, "1", "[%,7]"), chain(17, "1", "[%,7]"), chain(40, "1", R"({"a":[%]})"),
      chain(33, "1", "[[%]]"), chain(20, R"({"k":1})", R"([{"l":%,"v":2}])"),
      // Syntax errors, reported at the parser's position.
      R"({"a":1} {"b":2})", R"({"a":1,})", R"({"a":01})", "", " ", R"({"a":"\x"})", "[1,2", R"({"a":tru})",
      R"({"a":"unterminated)", "{\"a\":\"\xff\"}", R"({"a":1e})", R"({"a":-})", R"({"a":1 )", "[1]]", R"({"a" 1})",
      R"({"a":1)", "{", "[", R"({"a":[1,]})", R"({,"a":1})", "nul", "-01", "1.", "[-]",
      // Plain integers at the ends of the ranges, and white space everywhere.
      R"({"a":9223372036854775807,"b":9223372036854775808,"c":-9223372036854775808,"d":-9223372036854775809})",
      R"({"a":18446744073709551616,"b":-0,"c":0})", " {\t\"a\" :\r\n[ 1 , { } ,[ ] ] } \n",
      // Members out of order, as other writers and jq leave them, and empty names,
      // which the walk joins as no component at all.
      R"({"b":1,"a":2})", R"({"o":{"b":1,"a":2},"c":[{"z":1,"y":2}]})",
      R"({"schema":{"version":1,"timestamp":5},"a":1})", R"({"z":1,"schema":{"version":2}})",
      R"({"schema":{"version":{"b":1,"a":2}}})", R"({"é":{"q\"\n":1},"a":"\u00e9"})", R"({"":1})", R"({"a":{"":1}})",
      R"({"":{"a":1},"b":{"":{"":2}}})", R"({"":[1,[2]],"x":{"":[3]}})", R"({"":{"":[{"":4}]}})",
      R"({"schema":{"":{"version":2}}})", R"({"":{"schema":{"version":2}}})",
      chain(34, R"({"x":1})", R"({"":%,"v":1})"), chain(40, "{}", R"({"v":1,"l":%})")};
  for (const std::string& text : documents) EXPECT_EQ(streamed(text), walked(text)) << text;
}

// Random documents, their member names in order as a save writes them.
class DocumentMaker {
 public:
  // Plain documents hold no floating-point number and no text beyond printable ASCII.
  DocumentMaker(unsigned seed, bool plain) : random_(seed), plain_(plain) {}
  json make(int depth = 0) {
    int kind = pick(depth > 36 ? 6 : 9);
    if (plain_ && kind == 4) kind = 2;
    switch (kind) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        return static_cast<int64_t>(random_()) - static_cast<int64_t>(random_());
      case 3:
        return static_cast<uint64_t>(random_()) << 32 | random_();
      case 4:
        return std::uniform_real_distribution<double>(-1e10, 1e10)(random_);
      case 5:
        return name();
      case 6:
      case 7: {
        json object = json::object();
        for (int i = pick(4); i > 0; --i) object[name()] = make(depth + 1);
        return object;
      }
      default: {
        json array = json::array();
        for (int i = pick(4); i > 0; --i) array.push_back(make(depth + 1));
        return array;
      }
    }
  }

 private:
  int pick(std::size_t n) { return static_cast<int>(random_() % n); }
  std::string name() { return kNames[pick(std::size(kNames) - (plain_ ? 2 : 0))]; }
  static constexpr const char* kNames[] = {"a",       "b", "a/b", "b/0", "0", "1",    "schema",
                                           "version", "-", "x~y", "",    "é", "q\"\n"};
  std::mt19937 random_;
  bool plain_;
};

TEST(StreamSettings, AgreesWithTheWalkOnRandomDocuments) {
  DocumentMaker maker(20261215, false);
  DocumentMaker plain(7, true);
  const std::string wrappers[] = {R"({"l":%,"v":1})", "[%,7]", R"({"a":[%]})", "[[%]]"};
  for (int i = 0; i < 6000; ++i) {
    std::string text = (i % 2 == 0 ? maker : plain).make().dump(i % 3 == 0 ? 1 : -1);
    // Every tenth one sits around the depth limit.
    if (i % 10 == 0) text = chain(28 + i / 10 % 8, text, wrappers[i / 80 % std::size(wrappers)]);
    ASSERT_EQ(streamed(text), walked(text)) << text;
  }
}

// The text of a document with each object's members in random order, and now and
// then a member repeated with another value at a random place, of which the parsed
// document keeps the last.
class Shuffler {
 public:
  Shuffler(unsigned seed, DocumentMaker& maker) : random_(seed), maker_(maker) {}
  std::string text(const json& node, int depth = 0) {
    if (node.is_array()) {
      std::string out = "[";
      for (const json& element : node) out += (out.size() > 1 ? "," : "") + text(element, depth + 1);
      return out + "]";
    }
    if (!node.is_object()) return node.dump();
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& [name, value] : node.items()) members.emplace_back(name, text(value, depth + 1));
    std::shuffle(members.begin(), members.end(), random_);
    if (!members.empty() && random_() % 8 == 0) {
      const auto& repeated = members[random_() % members.size()];
      const auto at = members.begin() + static_cast<std::ptrdiff_t>(random_() % (members.size() + 1));
      members.insert(at, {repeated.first, text(maker_.make(depth + 1), depth + 1)});
      repeats_ = true;
    }
    std::string out = "{";
    for (const auto& [name, value] : members) out += (out.size() > 1 ? "," : "") + json(name).dump() + ":" + value;
    return out + "}";
  }
  // Whether a name was repeated since the last call.
  bool repeated() { return std::exchange(repeats_, false); }

 private:
  std::mt19937 random_;
  DocumentMaker& maker_;
  bool repeats_ = false;
};

TEST(StreamSettings, AgreesWithTheWalkOnDocumentsInAnyMemberOrder) {
  DocumentMaker maker(20270101, false);
  DocumentMaker plain(11, true);
  Shuffler shuffler(5, maker);
  int distinct = 0;
  int leftToTheWalk = 0;
  for (int i = 0; i < 6000; ++i) {
    std::string text = shuffler.text((i % 2 == 0 ? maker : plain).make());
    const bool repeated = shuffler.repeated();
    if (i % 10 == 0) text = chain(28 + i / 10 % 8, text, R"({"v":1,"l":%})");
    SettingsMap map;
    bool needsDocument = false;
    try {
      needsDocument = streamSettings(text, map) == StreamedStore::NeedsDocument;
    } catch (const std::exception&) {
    }
    if (!repeated) {
      ++distinct;
      leftToTheWalk += needsDocument ? 1 : 0;
    }
    ASSERT_EQ(streamed(text, nullptr, true), walked(text)) << text;
  }
  // Only two values at one path, which these names make often, need the walk.
  EXPECT_LT(leftToTheWalk, distinct / 5);
}

TEST(StreamSettings, KeepsOnlyTheOneValueAskedFor) {
  const std::string deep = chain(40, "{}");
  for (const std::string& text : {R"({"a":{"b":1},"a/b":2,"c":[{"d":"x"}],"deep":)" + deep + "}",
                                  R"({"deep":)" + deep + R"(,"c":[{"d":"x"}],"a":{"b":1},"":{"e":3}})"}) {
    const Outcome all = walked(text);
    for (const std::string path : {"/a/b", "/c/0/d", "/deep/l/v", "/a", "/missing", "/", "/e"}) {
      Outcome expected = all;
      std::erase_if(expected.values, [&path](const auto& entry) { return entry.first != path; });
      EXPECT_EQ(streamed(text, &path), expected) << path << " in " << text;
    }
  }
}

// A repeated name keeps the last member of that name, and of two values at one path
// the first in name order stays: once names were out of order, only the parsed
// document settles these. The same when an escape hands the document to the parser
// after the first of the two values was read: the parser reads it again and meets
// the second value as a collision of its own.
TEST(StreamSettings, LeavesRepeatedNamesAndUnorderedCollisionsToTheDocument) {
  for (const std::string& text : std::initializer_list<std::string>{
           R"({"a":{"x":1},"a":{"y":2}})", R"({"a":1,"a":null})", R"({"b":{"a":1,"c":2,"a":3}})", R"({"":1,"":2})",
           R"({"a/b":2,"a":{"b":1}})", R"({"b":0,"a":{"b":1},"a/b":2})", R"({"a":{"":1,"b":2},"":{"a":3}})",
           R"({"a/b":2,"a":{"b":"\u0078"}})", chain(40, R"({"x":1,"x":null})", R"({"l":%})")}) {
    SettingsMap map;
    EXPECT_EQ(streamSettings(text, map), StreamedStore::NeedsDocument) << text;
  }
  // In name order a collision needs no document: the first value read stays.
  SettingsMap map;
  EXPECT_EQ(streamSettings(R"({"a":{"b":1},"a/b":2})", map), StreamedStore::Complete);
}

// What the map held stays first and unchanged, also when the scanner stored values
// before meeting a form it leaves to the parser (an escape).
TEST(StreamSettings, AddsToWhatTheMapHeld) {
  const std::vector<std::pair<std::string, SettingValue>> expected = {{"/kept", SettingValue{false, int64_t{7}}},
                                                                      {"/a", SettingValue{false, int64_t{1}}},
                                                                      {"/b", SettingValue{false, std::string("x")}}};
  for (const std::string text : {R"({"a":1,"kept":2,"b":"x"})", R"({"a":1,"kept":2,"b":"\u0078"})"}) {
    SettingsMap map;
    map.try_emplace("/kept", SettingValue{false, int64_t{7}});
    EXPECT_EQ(streamSettings(text, map), StreamedStore::Complete) << text;
    EXPECT_EQ(std::vector(map.begin(), map.end()), expected) << text;
  }
}

}  // namespace
}  // namespace velmora::agent
