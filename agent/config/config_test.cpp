/*
 * Tests ConfigImpl against JSON configuration files written into a temporary directory. The
 * ConfigFile fixture writes each document, loads it and captures the log, so every test can check
 * the result together with exactly which warnings or errors were logged. Tables of cases drive get
 * and set through a std::variant, so one test body reaches each typed overload. Further tests
 * cover load failures, refused inputs, pointer syntax, array sizes and keys, subtrees, module
 * addition and dump output.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "agent/config/config_impl.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
using nlohmann::json;

// A configuration loaded from a file of the given text.
class ConfigFile : public testing::Test {
 protected:
  // Each call rewrites quorind.json in the same directory and records path_, which tests compare
  // with getPath(); the ConfigImpl is built from that file and returned by value.
  ConfigImpl load(const std::string& text) {
    path_ = dir_.write("quorind.json", text).string();
    return ConfigImpl(path_);
  }
  vhtest::TempDir dir_;
  std::string path_;
  // Holds the entries logged during the test; tests compare the whole entry list, so any extra
  // message fails them.
  vhtest::LogCapture log_;
};

// Chosen to cover the integer conversions: big is 2^32 + 1, so its low 32 bits are 1; huge and
// tiny lie far outside any integer range; unsignedMax is 2^64 - 1, which is -1 when its bits are
// read as signed. The keys "a/b" and "m~n" can only be reached with the ~1 and ~0 escapes.
const char* kDocument = R"({
  "log": {"type": "file", "level": 3, "rotateSize": 52428800.9, "big": 4294967297, "huge": 1e300,
          "tiny": -1e300, "negative": -2.7, "unsignedMax": 18446744073709551615, "flag": true},
  "list": [1, 2], "a/b": "slash", "m~n": "tilde"
})";

// Exactly the one type warning of the operation, or nothing logged when kind is null.
void expectTypeWarning(const vhtest::LogCapture& log, const std::string& operation, const std::string& pointer,
                       const char* kind) {
  // A null kind means the case expects no entry at all, not just no warning.
  if (kind == nullptr) {
    EXPECT_TRUE(log.entries().empty());
    return;
  }
  // For example, operation "get", pointer "/log/level" and kind "string" give: get() :
  // configuration node "/log/level" exists and it's not a string
  const std::string text = operation + "() : configuration node \"" + pointer + "\" exists and it's not a " + kind;
  // Comparing the whole vector requires exactly one entry, at warning level.
  EXPECT_EQ(log.entries(), (std::vector<vhtest::LogCapture::Entry>{{LOG_LEVEL_WARNING, text}}));
}

using Value = std::variant<std::string, int, int64_t, double, bool>;

struct GetCase {
  const char* name;
  const char* pointer;
  // The active alternative picks which get overload runs; a failed get must leave this value
  // unchanged.
  Value initial;  // the output's type, and its value before the call
  bool found;
  Value expected;                 // the output after the call
  const char* warning = nullptr;  // the kind word of the expected warning
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// A type mismatch returns false and warns, while a missing node returns false silently. Floats
// truncate toward zero and saturate at the target type's limits. Booleans and strings are not
// numbers. Both "/list/2" and the append token "-" lie past the array's end. The empty pointer
// names the whole document, which is an object and so no string.
const GetCase kGetCases[] = {
    {"string", "/log/type", std::string("old"), true, std::string("file")},
    {"number_as_string", "/log/level", std::string("old"), false, std::string("old"), "string"},
    {"missing_is_silent", "/log/nothing", std::string("old"), false, std::string("old")},
    {"whole_document_is_no_string", "", std::string("old"), false, std::string("old"), "string"},
    {"escaped_slash", "/a~1b", std::string(), true, std::string("slash")},
    {"escaped_tilde", "/m~0n", std::string(), true, std::string("tilde")},
    {"int", "/log/level", 7, true, 3},
    {"int_keeps_low_32_bits", "/log/big", 7, true, 1},
    {"int_truncates_a_float", "/log/rotateSize", 7, true, 52428800},
    {"int_truncates_toward_zero", "/log/negative", 7, true, -2},
    {"int_saturates_a_large_float", "/log/huge", 7, true, kIntMax},
    {"int_saturates_a_small_float", "/log/tiny", 7, true, kIntMin},
    {"int_from_unsigned_max", "/log/unsignedMax", 7, true, -1},
    {"int_from_boolean", "/log/flag", 7, false, 7, "number"},
    {"int_array_element", "/list/1", 7, true, 2},
    {"int_past_the_array", "/list/2", 7, false, 7},
    {"int_append_token", "/list/-", 7, false, 7},
    {"int64", "/log/big", int64_t{7}, true, int64_t{4294967297}},
    {"int64_truncates_a_float", "/log/rotateSize", int64_t{7}, true, int64_t{52428800}},
    {"int64_saturates_a_large_float", "/log/huge", int64_t{7}, true, kInt64Max},
    {"int64_saturates_a_small_float", "/log/tiny", int64_t{7}, true, kInt64Min},
    {"int64_from_unsigned_max", "/log/unsignedMax", int64_t{7}, true, int64_t{-1}},
    {"int64_from_string", "/log/type", int64_t{7}, false, int64_t{7}, "number"},
    {"double", "/log/rotateSize", 0.5, true, 52428800.9},
    {"double_from_integer", "/log/level", 0.5, true, 3.0},
    {"double_from_string", "/log/type", 0.5, false, 0.5, "number"},
    {"bool", "/log/flag", false, true, true},
    {"bool_from_number", "/log/level", false, false, false, "boolean"},
    {"bool_missing", "/nothing/at/all", false, false, false},
};

// Combines the file fixture with the GetCase parameter, so every case gets a fresh directory and
// log capture.
class ConfigGet : public ConfigFile, public testing::WithParamInterface<GetCase> {};

TEST_P(ConfigGet, ReadsTypedValues) {
  const GetCase& c = GetParam();
  const ConfigImpl config = load(kDocument);
  Value out = c.initial;
  // std::visit binds value to the active alternative, so overload resolution picks the get that
  // matches the output type, and the variant is filled in place.
  const bool found = std::visit([&](auto& value) { return config.get(c.pointer, value); }, out);
  EXPECT_EQ(found, c.found);
  // Variant equality also checks that the alternative did not change.
  EXPECT_EQ(out, c.expected);
  expectTypeWarning(log_, "get", c.pointer, c.warning);
}

// Case names become test names, so each one must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigGet, testing::ValuesIn(kGetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, LoadingFailures) {
  EXPECT_THROW(load(""), json::parse_error);
  EXPECT_THROW(load("{\"a\": 1,}"), json::parse_error);
  EXPECT_THROW(load("// comment\n{}"), json::parse_error);
  // A try block rather than EXPECT_THROW, so that the message text, which quotes the path, can be
  // compared.
  try {
    ConfigImpl missing((dir_ / "missing.json").string());
    FAIL() << "loaded a missing file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "failed to load the configuration file \"" + (dir_ / "missing.json").string() + "\"");
  }
}

// A configuration file is outside input: one that would hang the program (a FIFO, a
// device) or crash it (nesting that the serialiser's recursion cannot survive) is
// refused with a message.
TEST_F(ConfigFile, RefusesFilesThatWouldHangOrCrashTheProgram) {
  // Uses ADD_FAILURE rather than FAIL, so a wrongly accepted path does not end the test before the
  // other inputs are checked.
  const auto expectRefused = [](const std::string& path, const std::string& message) {
    try {
      ConfigImpl config(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  const std::string fifo = (dir_ / "fifo.json").string();
  // If the FIFO cannot be created, the test stops here instead of reporting a misleading result.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  expectRefused(fifo, "failed to load the configuration file \"" + fifo + "\"");
  // /dev/zero is a device that never reaches end of file.
  expectRefused("/dev/zero", "failed to load the configuration file \"/dev/zero\"");

  // 100000 nested arrays, far past the 256-level limit in the expected message.
  const std::string deep = dir_.write("deep.json", std::string(100000, '[') + std::string(100000, ']')).string();
  expectRefused(deep, "the configuration file \"" + deep + "\" is nested deeper than 256 levels");
  // Exactly 256 levels is accepted; its compact dump is 256 opening and 256 closing brackets, 512
  // characters.
  ConfigImpl deepest = load(std::string(256, '[') + std::string(256, ']'));
  EXPECT_EQ(deepest.dump().size(), 512u);
}

// Text after the first JSON value is ignored, and loading alone does not count as a modification.
TEST_F(ConfigFile, OnlyTheFirstValueIsRead) {
  ConfigImpl config = load("{\"b\": 1} [\"second\"] garbage");
  EXPECT_EQ(config.dump(), "{\"b\":1}");
  EXPECT_EQ(config.getPath(), path_);
  EXPECT_FALSE(config.isModified());
}

// A pointer that does not start with '/', or that holds '~' followed by anything but 0 or 1,
// throws the library's parse_error. A set that throws leaves the configuration unmodified.
TEST_F(ConfigFile, IllFormedPointersRaiseTheParseError) {
  ConfigImpl config = load(kDocument);
  std::string text;
  std::vector<std::string> keys;
  EXPECT_THROW(config.get("log/type", text), json::parse_error);
  EXPECT_THROW(config.getKeys("log", keys), json::parse_error);
  EXPECT_THROW(config.set("/log/~2", std::string("x")), json::parse_error);
  EXPECT_THROW(config.subtree("modules"), json::parse_error);
  EXPECT_FALSE(config.isModified());
}

// getArraySize and getKeys write their output only when the node has the asked kind. Keys come out
// sorted, whatever order the file used.
TEST_F(ConfigFile, ArraySizeAndKeys) {
  const ConfigImpl config = load(R"({"z": 1, "b": {"y": 1, "x": 2}, "a": [1, 2, 3], "e": []})");
  struct Case {
    const char* pointer;
    bool isArray;
    int size;
    bool isObject;
    std::vector<std::string> keys;
  } cases[] = {
      {"", false, 0, true, {"a", "b", "e", "z"}},
      {"/b", false, 0, true, {"x", "y"}},
      {"/a", true, 3, false, {}},
      {"/e", true, 0, false, {}},
      {"/z", false, 0, false, {}},
      {"/missing", false, 0, false, {}},
  };
  for (const Case& c : cases) {
    // A sentinel that shows whether getArraySize wrote the count on failure.
    int count = -7;
    EXPECT_EQ(config.getArraySize(c.pointer, count), c.isArray) << c.pointer;
    EXPECT_EQ(count, c.isArray ? c.size : -7) << c.pointer;
    // The stale entry shows that success replaces the vector rather than appending to it, and that
    // failure leaves it untouched.
    std::vector<std::string> keys = {"stale"};
    EXPECT_EQ(config.getKeys(c.pointer, keys), c.isObject) << c.pointer;
    EXPECT_EQ(keys, c.isObject ? c.keys : std::vector<std::string>{"stale"}) << c.pointer;
  }
  // A node of the wrong kind logs nothing here, unlike a mismatched get.
  EXPECT_TRUE(log_.entries().empty());
}

using SetValue = std::variant<std::string, int, bool>;

struct SetCase {
  const char* name;
  const char* document;
  const char* pointer;
  SetValue value;
  const char* expected;           // the document afterwards, compact
  const char* warning = nullptr;  // the kind word of the expected warning
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// Replacing a value of another kind warns, but an int over a float does not, since both are
// numbers. Missing names become objects. An index past the end pads with nulls, and "-" appends. A
// null turns into an array before an index token and into an object before a name. The empty
// pointer replaces the whole document.
const SetCase kSetCases[] = {
    {.name = "string_over_number",
     .document = R"({"log":{"level":3}})",
     .pointer = "/log/level",
     .value = std::string("debug"),
     .expected = R"({"log":{"level":"debug"}})",
     .warning = "string"},
    {.name = "int_over_string",
     .document = R"({"log":{"level":"debug"}})",
     .pointer = "/log/level",
     .value = 3,
     .expected = R"({"log":{"level":3}})",
     .warning = "number"},
    {.name = "int_over_float", .document = R"({"x":1.5})", .pointer = "/x", .value = -4, .expected = R"({"x":-4})"},
    {.name = "bool_over_object",
     .document = R"({"x":{"y":1}})",
     .pointer = "/x",
     .value = true,
     .expected = R"({"x":true})",
     .warning = "boolean"},
    {.name = "creates_nested_objects",
     .document = "{}",
     .pointer = "/a/b/c",
     .value = std::string("v"),
     .expected = R"({"a":{"b":{"c":"v"}}})"},
    {.name = "extends_an_array_with_nulls",
     .document = R"({"list":[1,2]})",
     .pointer = "/list/3",
     .value = 9,
     .expected = R"({"list":[1,2,null,9]})"},
    {.name = "appends_to_an_array",
     .document = R"({"list":[1]})",
     .pointer = "/list/-",
     .value = false,
     .expected = R"({"list":[1,false]})"},
    {.name = "null_becomes_an_array_before_an_index",
     .document = R"({"n":null})",
     .pointer = "/n/0/k",
     .value = 1,
     .expected = R"({"n":[{"k":1}]})"},
    {.name = "null_becomes_an_object_before_a_name",
     .document = R"({"n":null})",
     .pointer = "/n/k",
     .value = 1,
     .expected = R"({"n":{"k":1}})"},
    {.name = "whole_document",
     .document = R"({"a":1})",
     .pointer = "",
     .value = std::string("all"),
     .expected = R"("all")",
     .warning = "string"},
};

class ConfigSet : public ConfigFile, public testing::WithParamInterface<SetCase> {};

TEST_P(ConfigSet, WritesAndCreatesNodes) {
  const SetCase& c = GetParam();
  ConfigImpl config = load(c.document);
  // The visitor takes each alternative by const reference, so the set overload for that type is
  // called.
  std::visit([&](const auto& value) { config.set(c.pointer, value); }, c.value);
  EXPECT_EQ(config.dump(), c.expected);
  // Every set case, including the ones that warn, marks the configuration modified.
  EXPECT_TRUE(config.isModified());
  expectTypeWarning(log_, "set", c.pointer, c.warning);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigSet, testing::ValuesIn(kSetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Walking through a string or a number throws json::out_of_range; the document and its modified
// flag must stay exactly as loaded.
TEST_F(ConfigFile, SetThroughAScalarRaisesOutOfRangeAndChangesNothing) {
  ConfigImpl config = load(R"({"a":"text","list":[1]})");
  EXPECT_THROW(config.set("/a/b", 1), json::out_of_range);
  EXPECT_THROW(config.set("/list/0/x", true), json::out_of_range);
  EXPECT_EQ(config.dump(), R"({"a":"text","list":[1]})");
  EXPECT_FALSE(config.isModified());
}

TEST_F(ConfigFile, TextLiteralsAreStoredAsStrings) {
  ConfigImpl config = load("{}");
  // Calling through the base interface checks that a string literal reaches the string overload;
  // in C++ a pointer converts to bool before it converts to std::string.
  Config& base = config;
  base.set("/log/level", "debug");
  config.set("/log/type", "file");
  EXPECT_EQ(config.dump(), R"({"log":{"level":"debug","type":"file"}})");
}

// The subtree copies the node and keeps the parent's path. Edits made on either side afterwards
// must not appear in the other.
TEST_F(ConfigFile, SubtreeIsAnIndependentCopy) {
  ConfigImpl config = load(R"({"modules":[{"name":"edr"}],"log":{"type":"file"}})");
  const std::shared_ptr<Config> modules = config.subtree("/modules");
  ASSERT_TRUE(modules);
  EXPECT_EQ(modules->dump(), R"([{"name":"edr"}])");
  EXPECT_EQ(modules->getPath(), path_);
  EXPECT_FALSE(modules->isModified());
  modules->set("/0/name", "av");
  config.set("/modules/0/name", "fw");
  EXPECT_EQ(modules->dump(), R"([{"name":"av"}])");
  // Dump orders object keys alphabetically, so "log" comes before "modules".
  EXPECT_EQ(config.dump(), R"({"log":{"type":"file"},"modules":[{"name":"fw"}]})");
  EXPECT_TRUE(log_.entries().empty());
}

// A scalar still yields a configuration but logs a warning; a missing node yields null and logs an
// error.
TEST_F(ConfigFile, SubtreeOfAScalarWarnsAndOfNothingFails) {
  const ConfigImpl config = load(R"({"log":{"type":"file"}})");
  const std::shared_ptr<Config> type = config.subtree("/log/type");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->dump(), "\"file\"");
  EXPECT_FALSE(config.subtree("/nothing"));
  ASSERT_EQ(log_.entries().size(), 2u);
  EXPECT_EQ(
      log_.entries()[0],
      (vhtest::LogCapture::Entry{LOG_LEVEL_WARNING, "Config '" + path_ + "' subtree '/log/type' is not structured!"}));
  EXPECT_EQ(log_.entries()[1], (vhtest::LogCapture::Entry{
                                   LOG_LEVEL_ERROR, "Config '" + path_ + "' does not contain subobject: '/nothing'"}));
}

// addNewModule creates the "modules" array when it is absent and appends an entry on every call,
// even when the name repeats.
TEST_F(ConfigFile, AddNewModuleAppendsEveryTime) {
  ConfigImpl config = load(R"({"log":{}})");
  config.addNewModule("edr");
  EXPECT_TRUE(config.isModified());
  config.addNewModule("edr");
  EXPECT_EQ(config.dump(), R"({"log":{},"modules":[{"name":"edr"},{"name":"edr"}]})");
  EXPECT_TRUE(log_.entries().empty());
}

// A "modules" node that is not an array is left as it is, without marking a modification, and a
// single warning is logged.
TEST_F(ConfigFile, AddNewModuleLeavesAModulesNodeOfAnotherType) {
  ConfigImpl config = load(R"({"modules":{"edr":true}})");
  config.addNewModule("av");
  EXPECT_EQ(config.dump(), R"({"modules":{"edr":true}})");
  EXPECT_FALSE(config.isModified());
  ASSERT_EQ(log_.entries().size(), 1u);
  EXPECT_EQ(log_.entries()[0].second, "addNewModule() : configuration node \"modules\" exists and it's not an array");
}

TEST_F(ConfigFile, DumpIsCompactUtf8AndRefusesInvalidText) {
  ConfigImpl config = load("{\"name\": \"caf\\u00e9\", \"list\": [1, 2]}");
  EXPECT_EQ(config.dump(), "{\"list\":[1,2],\"name\":\"caf\xc3\xa9\"}");
  config.set("/bad", std::string("\xff"));
  EXPECT_THROW(config.dump(), json::type_error);
}

// With a capture set to the error level, the type warning from get must not appear in it.
TEST_F(ConfigFile, WarningsAreWrittenOnlyWhenTheLoggerAdmitsThem) {
  vhtest::LogCapture quiet(LOG_LEVEL_ERROR);
  const ConfigImpl config = load(kDocument);
  std::string text;
  EXPECT_FALSE(config.get("/log/level", text));
  EXPECT_TRUE(quiet.entries().empty());
}

// createConfig returns the interface type; a missing file throws runtime_error through it too.
TEST(CreateConfig, LoadsThroughTheInterface) {
  vhtest::TempDir dir;
  const auto path = dir.write("c.json", R"({"log":{"level":"info"}})");
  const std::unique_ptr<Config> config = createConfig(path.string());
  std::string level;
  EXPECT_TRUE(config->get("/log/level", level));
  EXPECT_EQ(level, "info");
  EXPECT_THROW(createConfig((dir / "none.json").string()), std::runtime_error);
}

}  // namespace
}  // namespace velmora::agent
