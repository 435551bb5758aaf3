// Store files made by the openssl command line, loaded by the loader.
#include "agent/settings/store/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "testing/log_capture.h"
#include "testing/other_account.h"
#include "testing/store_files.h"

namespace velmora::agent {
namespace {
using namespace storetest;
namespace fs = std::filesystem;

// Builds `levels` objects nested through "l", each holding its level number under "v", with an
// empty object innermost; for levels 2 the text is {"v":1,"l":{"v":2,"l":{}}}.
std::string deepDocument(int levels) {
  std::string json;
  for (int i = 0; i < levels; ++i) json += R"({"v":)" + std::to_string(i + 1) + R"(,"l":)";
  json += "{}";
  for (int i = 0; i < levels; ++i) json += "}";
  return json;
}

// Each test gets its own StoreFiles, which hold the store path, keys and state file, and a log
// capture, so error lines can be compared exactly.
class StoreLoader : public testing::Test {
 protected:
  // Loads the whole store: no one-value filter is passed.
  LoadedStore load() { return loadSettingsStore(files_.storeFile(), files_.keys()); }
  std::vector<std::string> errors() const { return log_.texts(LOG_LEVEL_ERROR); }

  StoreFiles files_;
  vhtest::LogCapture log_;
};

// One store written through openssl and the flattened values it must load to; the name labels the
// test instance.
struct LoadCase {
  const char* name;
  std::string json;     // encrypted by openssl with its zero byte
  std::string trailer;  // after the Base64 text
  std::map<std::string, SettingValue> expected;
};
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class StoreLoaderLoads : public StoreLoader, public testing::WithParamInterface<LoadCase> {};

// A good store loads with the failed flag clear and no error line at all, so any warning on the
// way would fail the case too.
TEST_P(StoreLoaderLoads, OpensslStoresIntoTypedValues) {
  const LoadCase& c = GetParam();
  files_.writeOpensslStore(c.json, c.trailer);
  const LoadedStore loaded = load();
  EXPECT_FALSE(loaded.failed);
  EXPECT_EQ(sorted(loaded.store), c.expected);
  EXPECT_EQ(errors(), std::vector<std::string>{});
}

// The values deepDocument(40) keeps: /v=1, /l/v=2 and so on to the 33rd "v", whose path has 32
// "/l" and one "/v", 33 components; the deeper seven are dropped.
std::map<std::string, SettingValue> depthLimited() {
  std::map<std::string, SettingValue> values;
  std::string path;
  for (int i = 1; i <= 33; ++i) {
    values[path + "/v"] = intValue(i);
    path += "/l";
  }
  return values;
}

// The expected values show the conversions: 3.7 loads as 3, the largest unsigned 64-bit number as
// -1, and schema versions true, 0, 1.9 and -7.5 all pass the check. A repeated name keeps its last
// object, a literal "a/b" loses to the /a/b made first, and empty names add no path component.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoaderLoads,
    testing::Values(
        LoadCase{
            "typed_values",
            R"({"global":{"cloud":{"proxy":{"host":"relay.example","port":3128}}},"modules":{"edr":{"installed":true}},)"
            R"("list":["a","b"],"f":3.7,"u":18446744073709551615,"schema":{"timestamp":1700000000,"version":1}})",
            "",
            {{"/global/cloud/proxy/host", stringValue("relay.example")},
             {"/global/cloud/proxy/port", intValue(3128)},
             {"/modules/edr/installed", boolValue(true)},
             {"/list/0", stringValue("a")},
             {"/list/1", stringValue("b")},
             {"/f", intValue(3)},
             {"/u", intValue(-1)},
             {"/schema/timestamp", intValue(1700000000)},
             {"/schema/version", intValue(1)}}},
        LoadCase{"base64_ending_two_equals", R"({"a":1})", "", {{"/a", intValue(1)}}},
        LoadCase{"base64_ending_one_equals", R"({"a":{"b":"xyz"}})", "", {{"/a/b", stringValue("xyz")}}},
        LoadCase{"base64_ending_none",
                 R"({"abc":{"def":"ghijklmnopq"},"r":true})",
                 "",
                 {{"/abc/def", stringValue("ghijklmnopq")}, {"/r", boolValue(true)}}},
        LoadCase{"trailing_line_break", R"({"a":1})", "\n", {{"/a", intValue(1)}}},
        LoadCase{"anything_after_the_first_word", R"({"a":1})", " trailing words\n", {{"/a", intValue(1)}}},
        LoadCase{"schema_version_true",
                 R"({"a":1,"schema":{"version":true}})",
                 "",
                 {{"/a", intValue(1)}, {"/schema/version", boolValue(true)}}},
        LoadCase{"schema_version_1_9",
                 R"({"a":1,"schema":{"version":1.9}})",
                 "",
                 {{"/a", intValue(1)}, {"/schema/version", intValue(1)}}},
        LoadCase{"schema_version_0", R"({"schema":{"version":0}})", "", {{"/schema/version", intValue(0)}}},
        LoadCase{
            "schema_version_negative_float", R"({"schema":{"version":-7.5}})", "", {{"/schema/version", intValue(-7)}}},
        LoadCase{"no_schema", R"({"a":"x"})", "", {{"/a", stringValue("x")}}},
        LoadCase{"first_value_stays", R"({"a":{"b":1},"a/b":2})", "", {{"/a/b", intValue(1)}}},
        LoadCase{"empty_object", "{}", "", {}},
        LoadCase{"members_in_insertion_order",
                 R"({"schema":{"version":1,"timestamp":5},"z":{"b":true,"a":"x"},"m":[2,1]})",
                 "",
                 {{"/schema/version", intValue(1)},
                  {"/schema/timestamp", intValue(5)},
                  {"/z/b", boolValue(true)},
                  {"/z/a", stringValue("x")},
                  {"/m/0", intValue(2)},
                  {"/m/1", intValue(1)}}},
        LoadCase{"repeated_name_keeps_the_last",
                 R"({"a":{"x":1,"y":2},"b":3,"a":{"x":4}})",
                 "",
                 {{"/a/x", intValue(4)}, {"/b", intValue(3)}}},
        LoadCase{"empty_names_join_no_component",
                 R"({"b":{"":2},"":{"a":1}})",
                 "",
                 {{"/a", intValue(1)}, {"/b", intValue(2)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The one-value filter of a lookup, on a store streamed in any order and on one that
// is parsed whole for its repeated name.
TEST_F(StoreLoader, KeepsOnlyTheValueAskedForInAnyMemberOrder) {
  const std::string key = "/a/x";
  // The second document repeats "a" and its last "a" holds x=1, so the earlier x=4 must not
  // survive.
  for (const std::string& json :
       {std::string(R"({"b":3,"a":{"y":2,"x":1}})"), std::string(R"({"a":{"x":4},"b":3,"a":{"y":2,"x":1}})")}) {
    files_.writeOpensslStore(json);
    // Passing &key asks for that one value; every other path is left out of loaded.store,
    // whichever way the document is read.
    const LoadedStore loaded = loadSettingsStore(files_.storeFile(), files_.keys(), &key);
    EXPECT_FALSE(loaded.failed);
    EXPECT_EQ(sorted(loaded.store), (std::map<std::string, SettingValue>{{key, intValue(1)}})) << json;
  }
}

// The depth limit does not make the load useless: the shallower values stay, but the failed flag
// is set.
TEST_F(StoreLoader, KeepsValuesDownTo33ComponentsAndReportsTheRest) {
  // Levels 34 to 40 lie beyond the limit, so fillStore returns false and loadSettingsStore logs
  // its parse error.
  files_.writeOpensslStore(deepDocument(40));
  const LoadedStore loaded = load();
  EXPECT_EQ(sorted(loaded.store), depthLimited());
  EXPECT_EQ(errors(), std::vector<std::string>{"SETTINGS: failed to parse the settings JSON"});
  EXPECT_TRUE(loaded.failed);  // a save would lose the deeper values
}

// A store file that must fail to load, and the text of the exception logged for it.
struct RefusedCase {
  const char* name;
  std::string content;  // the store file
  std::string error;    // the one error line
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

class StoreLoaderRefuses : public StoreLoader, public testing::WithParamInterface<RefusedCase> {};

// Every refusal leaves an empty store, the failed flag and exactly one caught-exception line.
TEST_P(StoreLoaderRefuses, DamagedFilesWithOneErrorLine) {
  const RefusedCase& c = GetParam();
  // The content is written raw, not through openssl, so empty and malformed files can be tested;
  // write takes a path relative to the directory.
  files_.dir().write(fs::relative(files_.storeFile(), files_.dir().path()), c.content);
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.store.empty());
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(errors(), std::vector<std::string>{"SETTINGS: an exception was caught: " + c.error});
}

// Appends the zero byte the saver writes after its document; wrapped asks for Base64 split into
// lines, of which the loader reads only the first word and so cannot decode it.
std::string opensslText(const std::string& json, bool wrapped = false) {
  StoreFiles files;  // the same fixed state bytes and key as every fixture
  return files.opensslEncrypt(json + '\0', wrapped);
}

const std::string kLongDocument = R"({"abc":{"def":"ghijklmnopq"},"r":true,"s":"tuvwxyz0123456789","t":"uvwxyz"})";

// Versions -1 and 1e30 both reach the check as 4294967295, the largest unsigned 32-bit value, and
// are refused; the text "1" fails the library's number conversion; trailing_json fails where the
// second object starts.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreLoaderRefuses,
    testing::Values(
        RefusedCase{"empty_file", "", "failed to decode the string"},
        RefusedCase{"wrapped_at_64_columns", opensslText(kLongDocument, true), "failed to decode the string"},
        RefusedCase{"schema_version_2", opensslText(R"({"a":1,"schema":{"version":2}})"),
                    "unsupported schema version: 2"},
        RefusedCase{"schema_version_text", opensslText(R"({"schema":{"version":"1"}})"),
                    "[json.exception.type_error.302] type must be number, but is string"},
        RefusedCase{"schema_version_wraps_to_high", opensslText(R"({"schema":{"version":-1}})"),
                    "unsupported schema version: 4294967295"},
        RefusedCase{"schema_version_huge_float", opensslText(R"({"schema":{"version":1e30}})"),
                    "unsupported schema version: 4294967295"},
        RefusedCase{"trailing_json", opensslText(R"({"a":1} {"b":2})"), "syntax error in the settings JSON at byte 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The library's own message quotes the text around the error: decrypted content.
TEST_F(StoreLoader, SyntaxErrorsAreLoggedWithTheirPositionOnly) {
  // Counting from one, "{" is byte 1, the password string ends at 37, a space follows, and "oops"
  // starts at byte 39.
  files_.writeOpensslStore(R"({"proxy":{"password":"Hunter2-secret" oops}})");
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(errors(), std::vector<std::string>{
                          "SETTINGS: an exception was caught: syntax error in the settings JSON at byte 39"});
  EXPECT_FALSE(log_.contains("Hunter2"));
  EXPECT_FALSE(log_.contains("oops"));
}

TEST_F(StoreLoader, ShortStateFileFailsTheLoad) {
  files_.writeOpensslStore(R"({"a":1})");
  // A 16-byte state file is too short for decoding, so a store that would otherwise load is
  // refused as a decode failure and cleared.
  files_.dir().write("var/cache/.state", std::string(16, 's'), 0600);
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.store.empty());
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(errors(), std::vector<std::string>{"SETTINGS: an exception was caught: failed to decode the string"});
}

// A missing store is not an error: the store is empty and not failed, and the debug lines stop
// after the existence check, each path quoted as std::filesystem prints it.
TEST_F(StoreLoader, MissingFileIsAnEmptyStoreAndNoError) {
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.store.empty());
  EXPECT_FALSE(loaded.failed);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  const std::string quoted = "\"" + files_.storeFile().string() + "\"";
  EXPECT_EQ(
      log_.texts(LOG_LEVEL_DEBUG),
      (std::vector<std::string>{"SETTINGS: settings file is " + quoted, "SETTINGS: verifyCreatePath for file " + quoted,
                                "SETTINGS: loading from " + quoted, "SETTINGS: the source file does not exist"}));
}

// verifyCreatePath makes the missing parent before the existence check, and its debug line names
// that folder.
TEST_F(StoreLoader, CreatesTheMissingDirectory) {
  const fs::path file = files_.dir() / "new/cache/settings.x.enc";
  const LoadedStore loaded = loadSettingsStore(file, files_.keys());
  EXPECT_TRUE(fs::is_directory(files_.dir() / "new/cache"));
  EXPECT_FALSE(loaded.failed);
  EXPECT_TRUE(log_.contains("SETTINGS: verifyCreatePath parent folder does not exists \"" +
                            (files_.dir() / "new/cache").string() + "\", try to create it"));
}

TEST_F(StoreLoader, UnreadableFileIsAFailedLoad) {
  // A directory exists in the store's place but is no regular file, so the read throws and
  // fileMayExist, finding an entry, keeps failed true.
  fs::create_directories(files_.storeFile());  // exists, but holds no text
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.failed);
  EXPECT_EQ(errors().size(), 1u);
}

// A FIFO in place of the store is never opened for a blocking read, which would hang.
TEST_F(StoreLoader, AFifoInPlaceOfTheStoreIsAFailedLoad) {
  ASSERT_EQ(::mkfifo(files_.storeFile().c_str(), 0600), 0);
  const LoadedStore loaded = load();
  EXPECT_TRUE(loaded.failed);
  // The error is the "failed to open" that loadSettingsStore throws when the bounded read refuses
  // the entry.
  EXPECT_EQ(errors(), std::vector<std::string>{"SETTINGS: an exception was caught: failed to open " +
                                               files_.storeFile().string()});
}

TEST_F(StoreLoader, DirectoryThatCannotBeMadeIsNoStoreFile) {
  // plain is a regular file, so making plain/sub fails and throws; fileMayExist then meets ENOTDIR
  // for the store path and leaves failed false, while the exception is still logged once.
  files_.dir().write("plain", "");
  const LoadedStore loaded = loadSettingsStore(files_.dir() / "plain/sub/settings.x.enc", files_.keys());
  EXPECT_FALSE(loaded.failed);  // nothing was there to lose
  EXPECT_EQ(errors().size(), 1u);
}

// The store's folder below one another account can write: the link it plants on the
// way makes no folder where it leads; the load fails, the store is empty.
TEST_F(StoreLoader, NoFolderIsMadeThroughAPlantedLink) {
  // rootonly is closed to the other account, and shared is writable by all, so that account can
  // plant shared/cache as a link to ../rootonly.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  const fs::path dir = files_.dir().path();
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  fs::create_directories(dir / "rootonly");
  ASSERT_EQ(::chmod((dir / "rootonly").c_str(), 0700), 0);
  fs::create_directories(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 0777), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink("../rootonly", dir / "shared/cache"); }), 0);
  // Making shared/cache/store must not follow the link: nothing appears in rootonly, and the
  // failure leaves an empty store marked failed.
  const LoadedStore loaded = loadSettingsStore(dir / "shared/cache/store/settings.x.enc", files_.keys());
  EXPECT_TRUE(loaded.store.empty());
  EXPECT_TRUE(loaded.failed);
  EXPECT_FALSE(fs::exists(dir / "rootonly/store")) << "made through the account's link";
}

}  // namespace
}  // namespace velmora::agent
