// The save, proven with the openssl command line and the loader.
#include "agent/settings/store/settings_store.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>

#include "agent/settings/store/internal/crypto_state.h"
#include "testing/log_capture.h"
#include "testing/patterns.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;
namespace fs = std::filesystem;

// A default SettingValue; the saver writes it as null and the loader does not bring it back.
const SettingValue kNull{};

class StoreSave : public testing::Test {
 protected:
  // Goes through the non-throwing save with the fixture's keys, so failures show as false plus one
  // logged line.
  bool save(const SettingsMap& store) { return saveSettingsStore(store, files_.storeFile(), files_.keys()); }
  // The saved document as openssl decrypts it, with the timestamp replaced by T.
  std::string savedDocument() const {
    const std::string plain = files_.opensslDecrypt(vhtest::readFile(files_.storeFile()));
    return vhtest::Pattern(R"("timestamp":\d+)").replaceAll(plain, "\"timestamp\":T");
  }
  // Reads the store back through the loader, sorted so comparisons do not depend on map iteration
  // order.
  std::map<std::string, SettingValue> loadBack() {
    return sorted(loadSettingsStore(files_.storeFile(), files_.keys()).store);
  }
  // Files in the cache directory other than the state file and the store.
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(files_.cache())) {
      const fs::path name = entry.path().filename();
      // Any other name would be a temporary left behind by the atomic replace.
      if (name != ".state" && entry.path() != files_.storeFile()) stray.push_back(name.string());
    }
    return stray;
  }

  StoreFiles files_;
  vhtest::LogCapture log_;
};

// The timestamp must fall between the clock readings taken around the save; the rest is compact
// JSON with members in name order and the schema object added by the saver.
TEST_F(StoreSave, WritesTheCompactDocumentAndOneZeroByte) {
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(save({{"/d", stringValue("x")}, {"/a/c", intValue(5)}, {"/a/b", boolValue(true)}}));
  const int64_t after = std::time(nullptr);

  const std::string plain = files_.opensslDecrypt(vhtest::readFile(files_.storeFile()));
  const auto stamp = vhtest::Pattern(R"("timestamp":(\d+))").search(plain);
  ASSERT_TRUE(stamp);
  EXPECT_GE(std::stoll(stamp->groups[1]), before);
  EXPECT_LE(std::stoll(stamp->groups[1]), after);
  EXPECT_EQ(savedDocument(),
            std::string(R"({"a":{"b":true,"c":5},"d":"x","schema":{"timestamp":T,"version":1}})") + '\0');
  // With no white space, the loader's first-word read takes the whole file.
  EXPECT_EQ(vhtest::readFile(files_.storeFile()).find_first_of("\n\r "), std::string::npos);  // one Base64 word

  EXPECT_EQ(loadBack(), (std::map<std::string, SettingValue>{{"/a/b", boolValue(true)},
                                                             {"/a/c", intValue(5)},
                                                             {"/d", stringValue("x")},
                                                             {"/schema/timestamp", intValue(std::stoll(stamp->groups[1]))},
                                                             {"/schema/version", intValue(1)}}));
}

// A store to save, the exact document expected and what loading that document gives back.
struct SavedCase {
  const char* name;
  SettingsMap store;
  std::string document;                           // decrypted, timestamp as T, zero byte left off
  std::map<std::string, SettingValue> loadsBack;  // without the two schema entries
};
void PrintTo(const SavedCase& c, std::ostream* out) { *out << c.name; }

class StoreSaveWrites : public StoreSave, public testing::WithParamInterface<SavedCase> {};

// The test expects both schema entries in every saved file, and no temporary file may remain.
TEST_P(StoreSaveWrites, DocumentAndWhatLoadsBack) {
  const SavedCase& c = GetParam();
  ASSERT_TRUE(save(c.store));
  EXPECT_EQ(savedDocument(), c.document + '\0');
  std::map<std::string, SettingValue> loaded = loadBack();
  EXPECT_EQ(loaded.erase("/schema/version"), 1u);
  EXPECT_EQ(loaded.erase("/schema/timestamp"), 1u);
  EXPECT_EQ(loaded, c.loadsBack);
  EXPECT_EQ(strayFiles(), std::vector<std::string>{});
}

const std::string kSchema = R"("schema":{"timestamp":T,"version":1})";

// Index components make arrays padded with null up to the highest index, so /list/5 alone gives
// five nulls and then "e". Any path under the /userconfig component is dropped, but /userconfigx
// is kept. Given schema version entries are replaced, extra schema entries stay, and a parent with
// any non-index child, or an index with a leading zero, becomes an object.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSaveWrites,
    testing::Values(
        SavedCase{"empty_store", {}, "{" + kSchema + "}", {}},
        SavedCase{"array_of_values",
                  {{"/list/1", stringValue("b")}, {"/list/0", stringValue("a")}},
                  R"({"list":["a","b"],)" + kSchema + "}",
                  {{"/list/0", stringValue("a")}, {"/list/1", stringValue("b")}}},
        SavedCase{"array_with_a_gap",
                  {{"/list/5", stringValue("e")}},
                  R"({"list":[null,null,null,null,null,"e"],)" + kSchema + "}",
                  {{"/list/5", stringValue("e")}}},
        SavedCase{"entry_without_value",
                  {{"/n", kNull}, {"/k", intValue(-2)}},
                  R"({"k":-2,"n":null,)" + kSchema + "}",
                  {{"/k", intValue(-2)}}},
        SavedCase{"userconfig_is_never_saved",
                  {{"/userconfig", stringValue("u")}, {"/userconfig/a/b", intValue(1)}, {"/userconfigx", intValue(2)}},
                  R"({)" + kSchema + R"(,"userconfigx":2})",
                  {{"/userconfigx", intValue(2)}}},
        SavedCase{"schema_entries_are_replaced",
                  {{"/schema/version", intValue(7)}, {"/schema/extra", boolValue(false)}},
                  R"({"schema":{"extra":false,"timestamp":T,"version":1}})",
                  {{"/schema/extra", boolValue(false)}}},
        // A name holding "~" is escaped for the JSON pointer and saved under that very name.
        SavedCase{"tilde_in_names",
                  {{"/a~b", intValue(1)}, {"/x~1y/z~0", intValue(2)}, {"/~", intValue(3)}},
                  R"({"a~b":1,)" + kSchema + R"(,"x~1y":{"z~0":2},"~":3})",
                  {{"/a~b", intValue(1)}, {"/x~1y/z~0", intValue(2)}, {"/~", intValue(3)}}},
        // A parent with any child that is not an array index is an object, whatever
        // the order of its children.
        SavedCase{"name_before_digits_below_one_parent",
                  {{"/list/0", intValue(0)}, {"/list/-x", intValue(1)}},
                  R"({"list":{"-x":1,"0":0},)" + kSchema + "}",
                  {{"/list/-x", intValue(1)}, {"/list/0", intValue(0)}}},
        SavedCase{"digits_before_name_below_one_parent",
                  {{"/rules/0", stringValue("allow ssh")}, {"/rules/default", stringValue("deny")}},
                  R"({"rules":{"0":"allow ssh","default":"deny"},)" + kSchema + "}",
                  {{"/rules/0", stringValue("allow ssh")}, {"/rules/default", stringValue("deny")}}},
        SavedCase{"index_with_leading_zero_is_a_name",
                  {{"/list/01", intValue(1)}, {"/top/007/x", intValue(2)}},
                  R"({"list":{"01":1},)" + kSchema + R"(,"top":{"007":{"x":2}}})",
                  {{"/list/01", intValue(1)}, {"/top/007/x", intValue(2)}}},
        SavedCase{"digits_only_top_level_is_an_object",
                  {{"/0", intValue(1)}},
                  R"({"0":1,)" + kSchema + "}",
                  {{"/0", intValue(1)}}},
        SavedCase{"array_padded_with_1024_nulls",
                  {{"/p/1024", intValue(1)}},
                  R"({"p":[)" +
                      [] {
                        // 1024 "null," entries fill indices 0 to 1023 ahead of /p/1024, the most
                        // padding the saver allows.
                        std::string nulls;
                        for (int i = 0; i < 1024; ++i) nulls += "null,";
                        return nulls;
                      }() +
                      R"(1],)" + kSchema + "}",
                  {{"/p/1024", intValue(1)}}},
        SavedCase{"text_escapes",
                  {{"/s", stringValue("q\"b\\n\n\x01\xc3\xa9")}},
                  R"({"s":"q\"b\\n\n\u0001)" + std::string("\xc3\xa9") + R"(",)" + kSchema + "}",
                  {{"/s", stringValue("q\"b\\n\n\x01\xc3\xa9")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A map filled in another order, and rehashed, iterates differently.
SettingsMap reordered(const SettingsMap& store) {
  std::vector<SettingsMap::value_type> entries(store.begin(), store.end());
  // Reverse insertion into 1024 buckets changes the iteration order, so each refusal is shown not
  // to depend on which entry the saver meets first.
  SettingsMap other(entries.rbegin(), entries.rend(), 1024);
  return other;
}

// deepPath(34) is one component past the 33 levels the loader keeps.
std::string deepPath(int components) {
  std::string path;
  for (int i = 0; i < components; ++i) path += "/d";
  return path;
}
// Each "/0" component becomes an array index when saved.
std::string indexPath(int components) {
  std::string path;
  for (int i = 0; i < components; ++i) path += "/0";
  return path;
}

struct UnsavableCase {
  const char* name;
  SettingsMap store;
  std::string error;
};
void PrintTo(const UnsavableCase& c, std::ostream* out) { *out << c.name; }

class StoreSaveRefuses : public StoreSave, public testing::WithParamInterface<UnsavableCase> {};

// A good store is saved first and set to mode 0640, so each refused save can be checked to leave
// the old bytes, the old mode and no temporary file, in both iteration orders.
TEST_P(StoreSaveRefuses, EveryTimeAndLeavesTheOldFile) {
  const UnsavableCase& c = GetParam();
  ASSERT_TRUE(save({{"/old", intValue(1)}}));
  fs::permissions(files_.storeFile(), static_cast<fs::perms>(0640));
  const std::string old = vhtest::readFile(files_.storeFile());
  for (const SettingsMap& store : {c.store, reordered(c.store)}) {
    log_.clear();
    EXPECT_FALSE(save(store));
    EXPECT_EQ(log_.texts(LOG_LEVEL_ERROR), std::vector<std::string>{"SETTINGS: an exception was caught: " + c.error});
    EXPECT_EQ(vhtest::readFile(files_.storeFile()), old);
    EXPECT_EQ(vhtest::fileMode(files_.storeFile()), 0640);
    EXPECT_EQ(strayFiles(), std::vector<std::string>{});
  }
}

// An index too large for 64 bits is reported at the largest unsigned 64-bit value, and /p/1025
// needs one null more than the bound allows. The UTF-8 error is the JSON library's own exception
// text.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreSaveRefuses,
    testing::Values(
        UnsavableCase{"path_below_a_value",
                      {{"/a", intValue(1)}, {"/a/b", intValue(2)}, {"/c", intValue(3)}},
                      "the setting \"/a\" holds a value and has settings below it"},
        UnsavableCase{"empty_component", {{"/a//b", intValue(1)}}, "the setting path \"/a//b\" has an empty component"},
        UnsavableCase{
            "value_at_the_top_level", {{"/", intValue(5)}}, "a value at the setting path \"/\" cannot be saved"},
        UnsavableCase{"padding_beyond_1024_nulls",
                      {{"/p/1025", intValue(1)}},
                      "the array at \"/p\" would be padded with 1025 nulls (at most 1024)"},
        UnsavableCase{"index_beyond_64_bits",
                      {{"/p/99999999999999999999999", intValue(1)}},
                      "the array at \"/p\" would be padded with 18446744073709551615 nulls (at most 1024)"},
        UnsavableCase{"deeper_than_the_loader_reads",
                      {{deepPath(34), intValue(1)}},
                      "the setting \"" + deepPath(34) + "\" is nested deeper than the 33 levels the store loads"},
        UnsavableCase{"nested_arrays_deeper_than_the_loader_reads",
                      {{"/a" + indexPath(66), intValue(1)}},
                      "the setting \"/a" + indexPath(66) + "\" is nested deeper than the 33 levels the store loads"},
        UnsavableCase{"text_not_utf8",
                      {{"/s", stringValue("\xff")}},
                      "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ascending path order places /big/1000 before /big/2: the padding bound counts the
// elements the array ends up with, not those placed so far.
TEST_F(StoreSave, ArraysOfAnyLengthAndPathsDownToTheDepthLimitLoadBack) {
  SettingsMap store;
  for (int i = 0; i < 3000; ++i) store["/big/" + std::to_string(i)] = intValue(i);
  // deepPath(33) is the deepest path the loader keeps, so it must round-trip as well.
  store[deepPath(33)] = boolValue(true);
  ASSERT_TRUE(save(store));
  std::map<std::string, SettingValue> loaded = loadBack();
  loaded.erase("/schema/version");
  loaded.erase("/schema/timestamp");
  EXPECT_EQ(loaded, sorted(store));
}

// The loader walks an array member's elements one level deeper but gives them two
// components, so 60 arrays nested in /modules/edr/installed load (63 components):
// all that loads completely must save back, and nothing deeper is written.
TEST_F(StoreSave, NestedArraysSaveBackAsDeepAsTheyLoad) {
  struct Case {
    int arrays;
    bool loads;
  };
  // 39, 59 and 60 nested arrays load and round-trip; at 61 the load fails and leaves an empty
  // store.
  for (const Case c : {Case{39, true}, Case{59, true}, Case{60, true}, Case{61, false}}) {
    SCOPED_TRACE(c.arrays);
    // For two arrays the text is [[1]].
    const std::string nested = std::string(static_cast<std::size_t>(c.arrays), '[') + "1" +
                               std::string(static_cast<std::size_t>(c.arrays), ']');
    files_.writeOpensslStore(R"({"modules":{"edr":{"installed":)" + nested + "}}}");
    const LoadedStore load = loadSettingsStore(files_.storeFile(), files_.keys());
    ASSERT_EQ(load.failed, !c.loads);
    if (!c.loads) {
      EXPECT_TRUE(load.store.empty());
      continue;
    }
    // Each array adds one "/0", so 60 arrays give 3 + 60 = 63 components.
    const std::string path = "/modules/edr/installed" + indexPath(c.arrays);
    ASSERT_EQ(sorted(load.store), (std::map<std::string, SettingValue>{{path, intValue(1)}}));
    ASSERT_TRUE(save(load.store)) << log_.texts(LOG_LEVEL_ERROR).front();
    EXPECT_EQ(savedDocument(),
              R"({"modules":{"edr":{"installed":)" + nested + R"(}},"schema":{"timestamp":T,"version":1}})" + '\0');
    EXPECT_EQ(loadBack().count(path), 1u);
  }
  // One level of objects more than a nested array holds is one level too many.
  EXPECT_FALSE(save({{"/modules/edr/installed" + indexPath(60) + "/c", intValue(1)}}));
  // The same 63-component path without the extra object still saves.
  EXPECT_TRUE(save({{"/modules/edr/installed" + indexPath(60), intValue(1)}}));
}

// A new file is made 0600, and a replace keeps whatever mode the old file had, here 0644.
TEST_F(StoreSave, KeepsTheOldModeAndMakesNewFiles0600) {
  ASSERT_TRUE(save({{"/a", intValue(1)}}));
  EXPECT_EQ(vhtest::fileMode(files_.storeFile()), 0600);
  fs::permissions(files_.storeFile(), static_cast<fs::perms>(0644));
  ASSERT_TRUE(save({{"/a", intValue(2)}}));
  EXPECT_EQ(vhtest::fileMode(files_.storeFile()), 0644);
  EXPECT_EQ(loadBack().at("/a"), intValue(2));
}

TEST_F(StoreSave, ShortStateFileFailsAndLeavesTheOldFile) {
  ASSERT_TRUE(save({{"/a", intValue(1)}}));
  const std::string old = vhtest::readFile(files_.storeFile());
  // A 31-byte state file is too short for encoding, so the save throws, logs one line and leaves
  // the old file.
  files_.dir().write("var/cache/.state", std::string(31, 's'), 0600);
  EXPECT_FALSE(save({{"/a", intValue(2)}}));
  EXPECT_EQ(log_.texts(LOG_LEVEL_ERROR),
            std::vector<std::string>{"SETTINGS: an exception was caught: failed to encode the string"});
  EXPECT_EQ(vhtest::readFile(files_.storeFile()), old);
}

TEST_F(StoreSave, TracesThePath) {
  // Even an empty store traces its target path once, quoted as std::filesystem prints it.
  ASSERT_TRUE(save({}));
  EXPECT_EQ(log_.texts(LOG_LEVEL_TRACE),
            std::vector<std::string>{"SETTINGS: saving to \"" + files_.storeFile().string() + "\""});
}

// The flag goes only one way, so this runs in a child process.
TEST_F(StoreSave, FailsOnceTheCryptoLibraryHasShutDown) {
  ASSERT_TRUE(save({{"/a", intValue(1)}}));
  const std::string old = vhtest::readFile(files_.storeFile());
  // markCryptoUnavailable runs only in the death-test child, so the parent keeps working crypto.
  // The child exits 0 only if the save was refused, logged the encode failure and left the file
  // unchanged.
  EXPECT_EXIT(
      {
        markCryptoUnavailable();
        const bool refused = !save({{"/a", intValue(2)}});
        const bool logged = log_.texts(LOG_LEVEL_ERROR) ==
                            std::vector<std::string>{"SETTINGS: an exception was caught: failed to encode the string"};
        std::exit(refused && logged && vhtest::readFile(files_.storeFile()) == old ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::agent
