// vhconfigure -g and -s run as child processes on a temporary installation tree; the
// store is checked after each change by decrypting it with the openssl command line.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "agent/crypto/build_keys.h"
#include "agent/host/shell_quote.h"
#include "testing/other_account.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmora::agent::storetest::StoreFiles;

// Gives each test its own installation tree and key files. The tool and the checks meet only
// through the store path under that tree and the .state file placed beside it.
class ToolSettings : public testing::Test {
 protected:
  void SetUp() override {
    // The cache folder must exist before the key file can be copied into it. The store itself is
    // not written here, so in most tests the first set creates it.
    fs::create_directories(store().parent_path());
    // The tool uses .state from the store's folder, and creates a 32-byte one when it is missing
    // (see ParallelRunsKeepEveryChange). Copying keys_'s file there lets document() decrypt what
    // the tool saves.
    fs::copy_file(keys_.stateFile(), store().parent_path() / ".state");
  }
  // Every check reads the store at this fixed path. Its lock is this path plus ".lock", and the
  // save's temporaries are made in the same folder.
  fs::path store() const { return tree_.install() / "var/cache/settings.quorind.enc"; }
  // The tool, run by a /bin/sh script as exec "$0" "$@" when one is given.
  vhtest::RunResult tool(std::vector<std::string> args, const std::string& input = "",
                         const std::string& shell = "") const {
    // The program path goes first, so args becomes the tool's argv.
    args.insert(args.begin(), vhtest::builtProgram("vhconfigure"));
    // With a script, /bin/sh -c takes the script, then the program as $0 and the tool's arguments
    // as $@, which the script hands on with exec "$0" "$@".
    if (!shell.empty()) args.insert(args.begin(), {"/bin/sh", "-c", shell});
    vhtest::RunOptions options;
    // The run's environment comes from the tree; the shell scripts in this file read
    // $VHINSTALLPATH from it.
    options.env = tree_.environment();
    options.input = input;
    return vhtest::run(args, options);
  }
  // The store as openssl decrypts it, without its zero byte and its timestamp.
  json document() const {
    // Decrypts the file with the openssl command line rather than the tool's own reader, so a
    // check does not rely on the code under test reading back what it wrote.
    std::string text = keys_.opensslDecrypt(vhtest::readFile(store()), velmora::agent::storeKey());
    EXPECT_FALSE(text.empty());
    // The plaintext must end in exactly one zero byte; it is checked and then dropped so that only
    // the JSON text is parsed.
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    json doc = json::parse(text);
    // The timestamp differs on every save, so it is only checked to be an integer and then erased.
    // What remains under schema can then be compared exactly with what withSchema builds.
    EXPECT_TRUE(doc["schema"]["timestamp"].is_number_integer()) << text;
    doc["schema"].erase("timestamp");
    return doc;
  }
  // Adds the schema member as document() leaves it (version 1, timestamp gone), so a test can
  // write its expected settings without it.
  static json withSchema(json settings) {
    settings["schema"] = {{"version", 1}};
    return settings;
  }
  // Runs one -s and requires status 0 with nothing on either stream; the argument and standard
  // error go into the failure message.
  void set(const std::string& argument) {
    const auto r = tool({"-s", argument});
    ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }

  StoreFiles keys_;  // the state-key file whose IV the decryption uses
  // The temporary installation tree every run is pointed at; tests also plant files and links in
  // it directly.
  vhtest::InstallTree tree_;
};

// One -s argument and the JSON type and value the store must then hold at /a/b, for the tool's
// choice between boolean, integer and string.
struct TypingCase {
  const char* name;
  std::string argument;
  json value;  // what the document holds at /a/b
};
// Lets gtest print a parameter as its name alone, rather than the json member.
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class ToolSettingTyping : public ToolSettings, public testing::WithParamInterface<TypingCase> {};

// Each case starts from an empty store, so after one set the whole document is the single member
// /a/b.
TEST_P(ToolSettingTyping, StoresTheTypedValue) {
  const TypingCase& c = GetParam();
  set(c.argument);
  EXPECT_EQ(document(), withSchema({{"a", {{"b", c.value}}}}));
  // /modules/edr/installed is one of the readable paths but is unset here, so the read exits 1
  // even though the store exists.
  const auto read = tool({"-g", "/modules/edr/installed"});
  EXPECT_EQ(read.exitCode, 1);
}

// TRUE and fAlSe are booleans in any case. 007 and INT64_MAX are integers, but a sign, a decimal
// point or extra letters keep the text. Blanks around the path and at the value's end are trimmed,
// while blanks just after '=' stay (" x y"). Only the first '=' splits, and "a//b/" names /a/b.
INSTANTIATE_TEST_SUITE_P(Cases, ToolSettingTyping,
                         testing::Values(TypingCase{"upper_true", "/a/b=TRUE", true},
                                         TypingCase{"mixed_false", "/a/b=fAlSe", false},
                                         TypingCase{"leading_zeros", "/a/b=007", 7},
                                         TypingCase{"int64_max", "/a/b=9223372036854775807", 9223372036854775807LL},
                                         TypingCase{"sign_is_a_string", "/a/b=-5", "-5"},
                                         TypingCase{"decimal_point_is_a_string", "/a/b=1.5", "1.5"},
                                         TypingCase{"leading_blank_stays", "/a/b= 5", " 5"},
                                         TypingCase{"truish_is_a_string", "/a/b=truex", "truex"},
                                         TypingCase{"path_and_end_trimmed", "  /a/b \t= x y  ", " x y"},
                                         TypingCase{"second_equals_in_value", "/a/b=k=v", "k=v"},
                                         TypingCase{"path_normalised", "a//b/=s", "s"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each check decrypts the file, so each set is saved on its own. Erasing /list/1 removes that
// element and shifts later ones down ("c" moves from index 2 to 1), and erasing /a drops its whole
// subtree.
TEST_F(ToolSettings, EachSetIsSavedAndAnEmptyValueErasesTheSubtree) {
  set("/a/b=1");
  EXPECT_EQ(document(), withSchema({{"a", {{"b", 1}}}}));
  set("/a/c/d=x");
  EXPECT_EQ(document(), withSchema({{"a", {{"b", 1}, {"c", {{"d", "x"}}}}}}));
  set("/list/0/n=a");
  set("/list/1/n=b");
  set("/list/2/n=c");
  set("/list/1=");
  EXPECT_EQ(document(), withSchema({{"a", {{"b", 1}, {"c", {{"d", "x"}}}}}, {"list", {{{"n", "a"}}, {{"n", "c"}}}}}));
  set("/a=");
  EXPECT_EQ(document(), withSchema({{"list", {{{"n", "a"}}, {{"n", "c"}}}}}));
  // The saved store is readable and writable by its owner alone.
  EXPECT_EQ(vhtest::fileMode(store()), 0600u);
}

TEST_F(ToolSettings, FailuresLeaveTheStoreUnchanged) {
  set("/a/b=1");
  // Kept byte for byte, so a save of unchanged settings would also show up as a difference.
  const std::string before = vhtest::readFile(store());
  // A value above INT64_MAX is refused rather than stored as text. An index above the int range
  // (99999999999 > 2147483647) fails with the text "stoi", the message of the exception the index
  // conversion throws. A line without '=' fails parsing.
  struct Case {
    const char* argument;
    std::string err;
  } cases[] = {
      {"/a/b=99999999999999999999", "setting value out of range for a signed 64-bit integer: 99999999999999999999\n"},
      {"/a/99999999999=", "stoi\n"},
      {"/a/b", "expected a <setting>=<value> string\n"},
  };
  for (const Case& c : cases) {
    const auto r = tool({"-s", c.argument});
    EXPECT_EQ(r.exitCode, 1) << c.argument;
    EXPECT_EQ(r.err, c.err) << c.argument;
    EXPECT_EQ(vhtest::readFile(store()), before) << c.argument;
  }
}

// An installation folder another account can write, with its link in place of var:
// neither the store's folder nor its lock is made where the link leads, and the run
// fails saying why.
TEST_F(ToolSettings, NothingIsMadeThroughALinkPlantedAboveTheStore) {
  // Acting as another account needs root; without it the test is skipped.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to act as another account";
  // The base must be searchable by the other account, or it could not reach the installation
  // folder to plant its link.
  ASSERT_EQ(::chmod(tree_.base().c_str(), 0755), 0);
  // rootonly can be used only by the test's own account; the planted link leads into it.
  fs::create_directories(tree_.base() / "rootonly");
  ASSERT_EQ(::chmod((tree_.base() / "rootonly").c_str(), 0700), 0);
  fs::remove_all(tree_.install() / "var");
  // With var removed and the folder writable by anyone, the other account's link becomes the only
  // var there.
  ASSERT_EQ(::chmod(tree_.install().c_str(), 0777), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] { fs::create_symlink("../rootonly", tree_.install() / "var"); }), 0);
  const auto r = tool({"-s", "/a/b=1"});
  EXPECT_EQ(r.exitCode, 1);
  // The expected error is the system's text for ELOOP on the lock path: the run stops at the link
  // instead of following it, before making any folder.
  EXPECT_EQ(r.err, "cannot lock " + store().string() + ".lock: Too many levels of symbolic links\n");
  EXPECT_FALSE(fs::exists(tree_.base() / "rootonly/cache")) << "made through the account's link";
}

TEST_F(ToolSettings, AStoreThatFailedToLoadIsNeverReplaced) {
  // A file that does not decrypt as a store blocks every change, whether the change comes from an
  // argument or from standard input, and its bytes stay as they were.
  tree_.writeInstall("var/cache/settings.quorind.enc", "not a store\n");
  const auto r = tool({"-s", "/a/b=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "the settings store " + store().string() + " could not be loaded; it is left unchanged\n");
  EXPECT_EQ(vhtest::readFile(store()), "not a store\n");
  // The -s - form goes through the same load check; only its status and the file are compared
  // here.
  const auto stdinRun = tool({"-s", "-"}, "/a=1\n");
  EXPECT_EQ(stdinRun.exitCode, 1);
  EXPECT_EQ(vhtest::readFile(store()), "not a store\n");
}

TEST_F(ToolSettings, StandardInputSetsEachLineUntilOneWithoutEquals) {
  // " - " with blanks still selects standard input. Each line's path is trimmed, but a trailing \r
  // stays in the value ("x\r"). "/c=" erases a setting that does not exist, and that still
  // succeeds.
  auto r = tool({"-s", " - "}, "/a=1\n /b =x\r\n/c=\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"b", "x\r"}}));
  // The empty line has no '=' and ends the run with status 1. /d, set before it, is already saved,
  // and /e after it is never applied.
  r = tool({"-s", "-"}, "/d=true\n\n/e=2\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "expected a <setting>=<value> string\n");
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"b", "x\r"}, {"d", true}}));
  // The out-of-range value on the second line fails it. /f stays saved and /h is not applied.
  r = tool({"-s", "-"}, "/f=1\n/g=99999999999999999999\n/h=1\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"b", "x\r"}, {"d", true}, {"f", 1}}));
}

TEST_F(ToolSettings, GetReadsOnlyTheAllowedPaths) {
  set("/modules/edr/installed=true");
  set("/modules/antimalware/scanType=7");
  set("/global/installer/proxy/server=proxy.example");
  set("/global/installer/proxy/server2=no");
  set("/modules/edr/installed2=no");
  // A value prints as its text and a newline (true, 7, proxy.example). Refusals come in two texts.
  // Doubled slashes, a missing leading slash, a parent of an allowed path, and names that only
  // begin like one all add "(permission denied)". A path below a value, an upper-case spelling and
  // an allowed but unset path give the plain message.
  struct Case {
    const char* path;
    int exitCode;
    std::string out, err;
  } cases[] = {
      {"/modules/edr/installed", 0, "true\n", ""},
      {"/modules/antimalware/scanType", 0, "7\n", ""},
      {"/global/installer/proxy/server", 0, "proxy.example\n", ""},
      {"//modules//edr/installed/", 1, "", "cannot read setting \"//modules//edr/installed/\" (permission denied)\n"},
      {"/modules/edr/installed/extra", 1, "", "cannot read setting \"/modules/edr/installed/extra\"\n"},
      {"/MODULES/EDR/INSTALLED", 1, "", "cannot read setting \"/MODULES/EDR/INSTALLED\"\n"},
      {"modules/edr/installed", 1, "", "cannot read setting \"modules/edr/installed\" (permission denied)\n"},
      {"/global/installer/proxy", 1, "", "cannot read setting \"/global/installer/proxy\" (permission denied)\n"},
      {"/global/installer/proxy/server2", 1, "",
       "cannot read setting \"/global/installer/proxy/server2\" (permission denied)\n"},
      {"/modules/edr/installed2", 1, "", "cannot read setting \"/modules/edr/installed2\" (permission denied)\n"},
      {"/modules/ondemand/installed", 1, "", "cannot read setting \"/modules/ondemand/installed\"\n"},
  };
  for (const Case& c : cases) {
    const auto r = tool({"-g", c.path});
    EXPECT_EQ(r.exitCode, c.exitCode) << c.path;
    EXPECT_EQ(r.out, c.out) << c.path;
    EXPECT_EQ(r.err, c.err) << c.path;
  }
}

// After both sets only keep remains under edr: the probes_tzst subtree is absent from the saved
// document, even though a -s wrote it explicitly.
TEST_F(ToolSettings, TheUnusedProbeSettingsGoWithTheFirstChange) {
  set("/modules/excludemgr/edr/probes_tzst/x=1");
  set("/modules/excludemgr/edr/keep=1");
  EXPECT_EQ(document(), withSchema({{"modules", {{"excludemgr", {{"edr", {{"keep", 1}}}}}}}}));
}

// -s over the inputs that used to fail silently or damage the store: each row checks
// the exit status, the one line on standard error, and the store afterwards as the
// openssl command line decrypts it (byte for byte unchanged where the save failed).
struct SetCase {
  const char* name;
  std::vector<std::string> args;  // after the program
  std::string input = "";         // standard input
  int exitCode;
  std::string err;  // "<store>" stands for the store's path, "<cache>" for its folder
  json after;       // the settings afterwards; null: the store file is unchanged
  // A /bin/sh script that runs the tool as exec "$0" "$@" with redirections or limits.
  std::string shell = "";
  // Runs the script in a mount namespace of its own (unshare -m).
  bool sandbox = false;
  // The store's JSON as openssl encrypts it; empty: kBaseline with its schema.
  std::string storeJson = "";
  // A lock file left by an earlier run is in place.
  bool lockFileExists = false;
  // A FIFO stands in place of the store.
  bool storeIsFifo = false;
};
// Lets gtest print a case as its name alone.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// The settings every ToolSetOutcome case starts from unless storeJson replaces them.
// /modules/edr/installed holds a value, so the conflict cases try a path above it and a path below
// it.
const json kBaseline = {{"keep", 1}, {"modules", {{"edr", {{"installed", true}}}}}};
// merge_patch overlays more onto the baseline. A null member in more would delete rather than
// store, but arrays are replaced whole, so nulls inside an array value survive, as
// small_sparse_index_pads needs.
json baselineWith(const json& more) {
  json settings = kBaseline;
  settings.merge_patch(more);
  return settings;
}
// A count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}
// levels 2 gives {"v":1,"l":{"v":1,"l":{}}}, that is levels+1 nested objects, so
// nestedDocument(40) is 41 deep.
std::string nestedDocument(int levels) { return repeated(R"({"v":1,"l":)", levels) + "{}" + repeated("}", levels); }
// The baseline with /modules/edr/installed holding 1 inside that many nested arrays:
// each array level below a member adds two path components but one level of the walk.
json nestedArrays(int levels) {
  // nestedArrays(2) holds [[1]] at /modules/edr/installed, whose leaf is
  // /modules/edr/installed/0/0.
  return baselineWith(
      {{"modules", {{"edr", {{"installed", json::parse(repeated("[", levels) + "1" + repeated("]", levels))}}}}}});
}
// Adds a schema with a fixed timestamp, like a store the tool saved, and serialises it for
// writeStore.
std::string nestedArraysStore(int levels) {
  json store = nestedArrays(levels);
  store["schema"] = {{"timestamp", 1}, {"version", 1}};
  return store.dump();
}
// Bind-mounts the cache folder onto itself, remounts that bind read-only, then runs the tool. Used
// only with sandbox set, so the mounts stay in the run's own namespace.
constexpr const char* kReadOnlyCache =
    R"(/usr/bin/mount --bind "$VHINSTALLPATH/var/cache" "$VHINSTALLPATH/var/cache" && )"
    R"(/usr/bin/mount -o remount,bind,ro "$VHINSTALLPATH/var/cache" && exec "$0" "$@")";
// Prefix of each save failure; the cause follows after the colon.
const std::string kNotSaved = "the settings store <store> could not be saved: ";
// 33 components is the deepest path that saves (path_of_33_components_saves). 34 and more are
// refused before the store is touched.
const std::string kTooDeep = "the setting path is nested deeper than 33 components, which the store cannot load back\n";
// "<store>" here and in the cases is replaced with the real path in ExitStatusMessageAndStore.
const std::string kRootErase = "refusing to erase the whole settings store <store>: the setting path is empty\n";

class ToolSetOutcome : public ToolSettings, public testing::WithParamInterface<SetCase> {
 protected:
  // Encrypts the JSON plus its trailing zero byte with openssl, the mirror of document(), so a
  // seeded store does not come from the tool's writer.
  void writeStore(const std::string& settingsJson) const {
    tree_.writeInstall("var/cache/settings.quorind.enc",
                       keys_.opensslEncrypt(settingsJson + '\0', false, velmora::agent::storeKey()));
  }
  // Tries unshare -m once per process and keeps the answer in a function-local static; where it
  // fails, the sandbox cases are skipped.
  static bool sandboxAvailable() {
    static const bool available = [] {
      vhtest::RunOptions options;
      options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
      return vhtest::run({"/usr/bin/unshare", "-m", "/bin/true"}, options).exitCode == 0;
    }();
    return available;
  }
  // Names in the store's folder, checked after each run for files the run left behind.
  std::set<std::string> cacheFiles() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(store().parent_path())) names.insert(entry.path().filename());
    return names;
  }
};

TEST_P(ToolSetOutcome, ExitStatusMessageAndStore) {
  const SetCase& c = GetParam();
  if (c.sandbox && !sandboxAvailable()) GTEST_SKIP() << "no mount namespace can be made here";
  // An empty storeJson selects the baseline with a fixed timestamp and version 1.
  json seed = kBaseline;
  seed["schema"] = {{"timestamp", 1}, {"version", 1}};
  writeStore(c.storeJson.empty() ? seed.dump() : c.storeJson);
  // An empty lock file from an earlier run. In read_only_cache_directory it lets the lock succeed,
  // so the failure moves on to the temporary file; without it the lock itself fails.
  if (c.lockFileExists) tree_.writeInstall("var/cache/settings.quorind.enc.lock", "");
  // Opening a FIFO for reading would wait for a writer, so before stays empty and afterwards only
  // the file type is checked.
  if (c.storeIsFifo) {
    fs::remove(store());
    ASSERT_EQ(::mkfifo(store().c_str(), 0600), 0);
  }
  const std::string before = c.storeIsFifo ? "" : vhtest::readFile(store());

  // In a mount namespace of its own, the script's mounts go with the run.
  const std::string shell = c.sandbox ? "exec /usr/bin/unshare -m /bin/sh -c '" + c.shell + "' \"$0\" \"$@\"" : c.shell;
  const vhtest::RunResult r = tool(c.args, c.input, shell);

  std::string err = c.err;
  // Both placeholders are seven characters long, and every occurrence of each is replaced.
  for (std::size_t at; (at = err.find("<store>")) != std::string::npos;) err.replace(at, 7, store().string());
  for (std::size_t at; (at = err.find("<cache>")) != std::string::npos;) {
    err.replace(at, 7, store().parent_path().string());
  }
  // No case may end by a signal, and every case prints nothing on standard output;
  // get_to_a_full_device sends its output to /dev/full.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, "");
  if (c.storeIsFifo) {
    EXPECT_EQ(fs::status(store()).type(), fs::file_type::fifo);
  } else if (c.after.is_null()) {
    EXPECT_EQ(vhtest::readFile(store()), before);
  } else {
    EXPECT_EQ(document(), withSchema(c.after));
  }
  // Besides the key file, the store and its lock, nothing may remain in the folder, so a failed
  // save must also remove its temporary.
  for (const std::string& name : cacheFiles()) {
    EXPECT_TRUE(name == ".state" || name == store().filename() || name == store().filename().string() + ".lock")
        << "left behind: " << name;
  }
}

// A value over existing children, a path below a value, invalid UTF-8 and a root value all fail
// the save. An empty path's erase is refused, yet earlier standard-input lines stay saved. An
// index pads the array with nulls up to 1024, and 007 is a member name. 33 components save and
// longer paths fail, but erasing a long path succeeds. Too-deep stores fail to load. A read-only
// cache fails at the lock or, when a lock file exists, at the temporary. Output errors fail the
// run.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolSetOutcome,
    testing::Values(
        SetCase{.name = "value_above_existing_children",
                .args = {"-s", "/modules/edr=true"},
                .exitCode = 1,
                .err = kNotSaved + "the setting \"/modules/edr\" holds a value and has settings below it\n",
                .after = nullptr},
        SetCase{.name = "path_below_a_value",
                .args = {"-s", "/modules/edr/installed/x=1"},
                .exitCode = 1,
                .err = kNotSaved + "the setting \"/modules/edr/installed\" holds a value and has settings below it\n",
                .after = nullptr},
        SetCase{.name = "text_not_utf8",
                .args = {"-s", "/a=\xff"},
                .exitCode = 1,
                .err = kNotSaved + "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF\n",
                .after = nullptr},
        SetCase{.name = "value_at_the_root",
                .args = {"-s", "=5"},
                .exitCode = 1,
                .err = kNotSaved + "a value at the setting path \"/\" cannot be saved\n",
                .after = nullptr},
        SetCase{.name = "erase_with_an_empty_path",
                .args = {"-s", "="},
                .exitCode = 1,
                .err = kRootErase,
                .after = nullptr},
        SetCase{.name = "erase_of_the_root", .args = {"-s", "/="}, .exitCode = 1, .err = kRootErase, .after = nullptr},
        SetCase{.name = "erase_of_slashes", .args = {"-s", "//="}, .exitCode = 1, .err = kRootErase, .after = nullptr},
        SetCase{.name = "erase_with_an_empty_path_on_stdin",
                .args = {"-s", "-"},
                .input = "/s1=1\n=\n/s2=2\n",
                .exitCode = 1,
                .err = kRootErase,
                .after = baselineWith({{"s1", 1}})},
        SetCase{.name = "index_padding_beyond_the_bound",
                .args = {"-s", "/x/100000000=1"},
                .exitCode = 1,
                .err = kNotSaved + "the array at \"/x\" would be padded with 100000000 nulls (at most 1024)\n",
                .after = nullptr},
        SetCase{.name = "index_at_the_32_bit_limit",
                .args = {"-s", "/a/2147483647=1"},
                .exitCode = 1,
                .err = kNotSaved + "the array at \"/a\" would be padded with 2147483647 nulls (at most 1024)\n",
                .after = nullptr},
        SetCase{.name = "small_sparse_index_pads",
                .args = {"-s", "/list/5=e"},
                .exitCode = 0,
                .err = "",
                .after = baselineWith({{"list", {nullptr, nullptr, nullptr, nullptr, nullptr, "e"}}})},
        SetCase{.name = "index_with_leading_zero_is_a_name",
                .args = {"-s", "/list/007=x"},
                .exitCode = 0,
                .err = "",
                .after = baselineWith({{"list", {{"007", "x"}}}})},
        SetCase{.name = "path_of_33_components_saves",
                .args = {"-s", repeated("/d", 33) + "=1"},
                .exitCode = 0,
                .err = "",
                .after = baselineWith(json::parse(repeated(R"({"d":)", 33) + "1" + repeated("}", 33)))},
        SetCase{.name = "path_of_34_components",
                .args = {"-s", repeated("/d", 34) + "=1"},
                .exitCode = 1,
                .err = kTooDeep,
                .after = nullptr},
        SetCase{.name = "path_of_60000_components",
                .args = {"-s", repeated("/d", 60000) + "=1"},
                .exitCode = 1,
                .err = kTooDeep,
                .after = nullptr},
        SetCase{.name = "line_of_400_KB_on_stdin",
                .args = {"-s", "-"},
                .input = repeated("/d", 200000) + "=1\n",
                .exitCode = 1,
                .err = kTooDeep,
                .after = nullptr},
        SetCase{.name = "erase_of_a_path_of_60000_components",
                .args = {"-s", repeated("/d", 60000) + "="},
                .exitCode = 0,
                .err = "",
                .after = kBaseline},
        SetCase{.name = "names_and_indices_below_one_parent",
                .args = {"-s", "-"},
                .input = "/rules/0=allow ssh\n/rules/default=deny\n/rules/1=x\n",
                .exitCode = 0,
                .err = "",
                .after = baselineWith({{"rules", {{"0", "allow ssh"}, {"1", "x"}, {"default", "deny"}}}})},
        SetCase{.name = "stdin_stops_at_the_first_failed_save",
                .args = {"-s", "-"},
                .input = "/s1=1\n/modules/edr=true\n/s2=2\n",
                .exitCode = 1,
                .err = kNotSaved + "the setting \"/modules/edr\" holds a value and has settings below it\n",
                .after = baselineWith({{"s1", 1}})},
        SetCase{.name = "store_deeper_than_the_loader_reads",
                .args = {"-s", "/a=1"},
                .exitCode = 1,
                .err = "the settings store <store> could not be loaded; it is left unchanged\n",
                .after = nullptr,
                .storeJson = nestedDocument(40)},
        SetCase{.name = "store_of_39_nested_arrays_saves_back",
                .args = {"-s", "/a=1"},
                .exitCode = 0,
                .err = "",
                .after =
                    [] {
                      // Thirty-nine arrays under the member still load, and the save writes them
                      // back with /a added.
                      json after = nestedArrays(39);
                      after["a"] = 1;
                      return after;
                    }(),
                .storeJson = nestedArraysStore(39)},
        SetCase{.name = "store_of_60_nested_arrays_saves_back",
                .args = {"-s", "/keep=2"},
                .exitCode = 0,
                .err = "",
                .after =
                    [] {
                      // Sixty nested arrays still load and save back. With 61 the load fails
                      // (store_of_61_nested_arrays_loads_partly) and the file is left as it was.
                      json after = nestedArrays(60);
                      after["keep"] = 2;
                      return after;
                    }(),
                .storeJson = nestedArraysStore(60)},
        SetCase{.name = "store_of_61_nested_arrays_loads_partly",
                .args = {"-s", "/a=1"},
                .exitCode = 1,
                .err = "the settings store <store> could not be loaded; it is left unchanged\n",
                .after = nullptr,
                .storeJson = nestedArraysStore(61)},
        SetCase{.name = "fifo_in_place_of_the_store",
                .args = {"-s", "/a=1"},
                .exitCode = 1,
                .err = "the settings store <store> could not be loaded; it is left unchanged\n",
                .after = nullptr,
                .storeIsFifo = true},
        SetCase{.name = "read_only_cache_directory",
                .args = {"-s", "/a=1"},
                .exitCode = 1,
                .err = kNotSaved +
                       "failed to create temporary file \"<cache>/.settings.quorind.enc.vhtmp-XXXXXX\": Read-only "
                       "file system\n",
                .after = nullptr,
                .shell = kReadOnlyCache,
                .sandbox = true,
                .lockFileExists = true},
        SetCase{.name = "read_only_cache_directory_without_a_lock_file",
                .args = {"-s", "/a=1"},
                .exitCode = 1,
                .err = "cannot lock <store>.lock: Read-only file system\n",
                .after = nullptr,
                .shell = kReadOnlyCache,
                .sandbox = true},
        SetCase{.name = "stdin_is_a_directory",
                .args = {"-s", "-"},
                .exitCode = 1,
                .err = "failed to read standard input: Is a directory\n",
                .after = nullptr,
                .shell = R"(exec "$0" "$@" < "$VHINSTALLPATH")"},
        SetCase{.name = "get_to_a_full_device",
                .args = {"-g", "/modules/edr/installed"},
                .exitCode = 1,
                .err = "failed to write to standard output: No space left on device\n",
                .after = nullptr,
                .shell = R"(exec "$0" "$@" > /dev/full)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Too few descriptors fail each step cleanly (the descriptors the run inherits vary,
// so the limit rises until the run succeeds): exit 1, one line, the store unchanged;
// and the last step to fail is the save. Under the undefined-behaviour sanitizer a
// run without free descriptors may instead end in a false "invalid vptr" report (the
// sanitizer probes memory through a pipe of its own); such a run is only checked for
// its status and the store.
TEST_F(ToolSettings, TooFewDescriptorsFailEveryStepCleanly) {
  set("/keep=1");
  // Every failed run below must leave these exact bytes.
  const std::string before = vhtest::readFile(store());
  std::string lastFailure;
  bool sanitizerEnded = false;
  // The limit starts at 3 and rises by one. A success must come below 64, or the test fails.
  int limit = 3;
  for (; limit < 64; ++limit) {
    // ulimit -n in the wrapping shell sets the limit that the exec'd tool inherits.
    const auto r = tool({"-s", "/a=1"}, "", "ulimit -n " + std::to_string(limit) + R"( && exec "$0" "$@")");
    if (r.exitCode == 0) break;
    if (r.exitCode == 127) continue;  // too few to load the program's libraries
    EXPECT_EQ(r.exitCode, 1) << limit << ": " << r.err;
    EXPECT_EQ(vhtest::readFile(store()), before) << limit;
    // A sanitizer report still counts as a failed run, with status and store checked, but is
    // exempt from the one-line check and never becomes lastFailure.
    if (r.err.find("runtime error: ") != std::string::npos) {
      sanitizerEnded = true;
      continue;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << limit << ": " << r.err;
    // Overwritten on each clean failure, so after the loop it holds the failure at the highest
    // limit that still failed.
    lastFailure = r.err;
  }
  ASSERT_LT(limit, 64);
  // With no sanitizer report, the failure just below the first success must be the save step: its
  // text has to start with the save-failure prefix (rfind at 0).
  if (!sanitizerEnded) {
    EXPECT_EQ(lastFailure.rfind("the settings store " + store().string() + " could not be saved: ", 0), 0u)
        << lastFailure;
  }
  // The successful run added /a to the earlier /keep, and none of the failed runs changed the
  // store.
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"keep", 1}}));
}

// Each run holds the store's lock from its load to the end of its save, so parallel
// runs serialise and every change survives; on a machine's first run they also race
// to make the state-key file, which each must find complete.
TEST_F(ToolSettings, ParallelRunsKeepEveryChange) {
  constexpr int kRuns = 20;
  // Runs twice: first with the key file in place, then with both store and key file removed, so
  // all runs start without them.
  for (const bool firstRun : {false, true}) {
    SCOPED_TRACE(firstRun ? "first run: no state-key file" : "state-key file in place");
    if (firstRun) {
      fs::remove(store());
      fs::remove(store().parent_path() / ".state");
    }
    std::vector<std::future<vhtest::RunResult>> runs;
    for (int i = 0; i < kRuns; ++i) {
      const std::string argument = "/modules/edr/installed/k" + std::to_string(i) + "=" + std::to_string(i);
      // std::launch::async gives each run its own thread, so the twenty child processes overlap.
      // argument is captured by value because it ends with the loop iteration.
      runs.push_back(std::async(std::launch::async, [this, argument] { return tool({"-s", argument}); }));
    }
    for (auto& run : runs) {
      const vhtest::RunResult r = run.get();
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // In the first-run pass the key file is one the runs made rather than keys_'s, so the content
    // is checked only through -g below.
    if (!firstRun) {
      json keys;
      for (int i = 0; i < kRuns; ++i) keys["k" + std::to_string(i)] = i;
      EXPECT_EQ(document(), withSchema({{"modules", {{"edr", {{"installed", keys}}}}}}));
    }
    // Whichever run made the key file, every later reader must find it whole: 32 bytes.
    EXPECT_EQ(fs::file_size(store().parent_path() / ".state"), 32u);
    for (int i = 0; i < kRuns; ++i) {
      // Reading each member back through the tool shows that every run's change survived, whatever
      // key file the runs made.
      const auto r = tool({"-g", "/modules/edr/installed/k" + std::to_string(i)});
      EXPECT_EQ(r.out, std::to_string(i) + "\n") << r.err;
    }
  }
}

// The temporaries of the store's replacement in its folder: ".<store>.vhtmp-XXXXXX".
size_t storeTemporaries(const fs::path& store) {
  // Counts only names made of the prefix plus exactly six characters, the template's XXXXXX. For
  // this store the prefix is ".settings.quorind.enc.vhtmp-", 28 characters, so a name counts only
  // at 34.
  size_t count = 0;
  const std::string prefix = "." + store.filename().string() + ".vhtmp-";
  for (const auto& entry : fs::directory_iterator(store.parent_path())) {
    const std::string name = entry.path().filename();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) ++count;
  }
  return count;
}

// Copies an administrator made beside the store, under any name, survive a save; what
// a killed save left (a temporary of the marked form) goes with the next one.
TEST_F(ToolSettings, ASaveRemovesOnlyWhatAKilledSaveLeft) {
  set("/keep=1");
  // store holds the file's bytes, not a path, so this->store() is used below for the path.
  const std::string store = vhtest::readFile(this->store());
  const fs::path cache = this->store().parent_path();
  // Copies whose names begin like the store's but do not have the temporary's form.
  for (const char* name : {"settings.quorind.enc.backup", "settings.quorind.enc.old123"})
    tree_.writeInstall(std::string("var/cache/") + name, store);
  vhtest::RunOptions options;
  options.env = vhtest::scrubbedEnvironment("/usr/bin:/bin");
  // cp -p keeps the store's mode and times, so this copy looks like the store apart from its name.
  ASSERT_EQ(
      vhtest::run({"/bin/cp", "-p", this->store().string(), this->store().string() + ".copy42"}, options).exitCode, 0);
  // A leftover of the marked form, which the next save must remove.
  tree_.writeInstall("var/cache/.settings.quorind.enc.vhtmp-Ab12Cd", store);

  set("/more=2");
  // The copies still hold the old bytes, so the save neither removed nor rewrote them.
  for (const char* name : {"settings.quorind.enc.backup", "settings.quorind.enc.old123", "settings.quorind.enc.copy42"})
    EXPECT_EQ(vhtest::readFile(cache / name), store) << name;
  EXPECT_FALSE(fs::exists(cache / ".settings.quorind.enc.vhtmp-Ab12Cd"));
  EXPECT_EQ(storeTemporaries(this->store()), 0u);
  EXPECT_EQ(document(), withSchema({{"keep", 1}, {"more", 2}}));
}

// A save killed midway leaves its full-size temporary; the next run removes it under
// the store's lock, so however often saves are killed at most one is ever there.
TEST_F(ToolSettings, KilledSavesLeaveNoTemporariesBehind) {
  const std::string big(1 << 20, 'x');  // a save writes and syncs a megabyte
  // One set writes the megabyte from standard input, so every later save rewrites it.
  ASSERT_EQ(tool({"-s", "-"}, "/big=" + big + "\n").exitCode, 0);
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "/k=" + std::to_string(i) + "\n";  // a save per line
  // The kills come later and later, so that a slow start on a busy machine still
  // leaves kills that land in a save; the loop ends once three have.
  int killedInSave = 0;
  // At most 60 tries, stopping early once three kills have landed in a save.
  for (int i = 0; i < 60 && killedInSave < 3; ++i) {
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.input = lines;
    // Try 0 is killed at 50 ms, try 10 at 350 ms, try 59 at 1.82 s.
    options.timeoutSeconds = 0.05 + 0.03 * i;
    const vhtest::RunResult r = vhtest::run({vhtest::builtProgram("vhconfigure"), "-s", "-"}, options);
    // Every try must end by the kill. A run that finished all 5000 lines on its own would leave no
    // interrupted save to test.
    ASSERT_EQ(r.signal, SIGKILL) << "the run ended before it was killed: " << r.err;
    const size_t left = storeTemporaries(store());
    EXPECT_LE(left, 1u) << "after kill " << i;
    // A kill counts as landing in a save when a temporary is there afterwards.
    killedInSave += left > 0;
  }
  EXPECT_GT(killedInSave, 0) << "no kill came during a save";
  set("/done=1");
  EXPECT_EQ(storeTemporaries(store()), 0u);
  const json doc = document();
  EXPECT_EQ(doc["big"], big);
  EXPECT_EQ(doc["done"], 1);
}

// Whether another process holds the lock file's exclusive lock now.
bool lockIsHeld(const fs::path& lockFile) {
  // O_NOFOLLOW refuses a link in place of the lock file, and a missing file counts as not held.
  const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A non-blocking try: EWOULDBLOCK means another open file holds the lock, and any other failure
  // counts as not held. If the try succeeds, closing the descriptor releases the lock again.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// "-s -" holds the store's lock while it waits on its input; a second writer waits
// ten seconds for it, then fails and changes nothing. The first one goes on as usual.
TEST_F(ToolSettings, ASecondWriterGivesUpWhileStandardInputHoldsTheStore) {
  set("/keep=1");
  // The first writer's input stays open until this file exists.
  const fs::path release = tree_.base() / "release";
  // The shell writes one line, then keeps the pipe open by checking for the release file every 50
  // ms; the tool reads that pipe as standard input.
  const std::string feed = "{ printf '/first=1\\n'; until [ -e " + velmora::agent::shellQuote(release.string()) +
                           " ]; do /bin/sleep 0.05; done; } | exec \"$0\" \"$@\"";
  // The lambda captures by reference, so first.get() must come before this scope ends.
  auto first = std::async(std::launch::async, [&] { return tool({"-s", "-"}, "", feed); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 s until the first writer holds the lock and has already saved /first, so the
  // second run starts while the first waits on its input.
  while (!(lockIsHeld(store().string() + ".lock") && document().contains("first")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(lockIsHeld(store().string() + ".lock")) << "the first writer never took the store";
  const std::string before = vhtest::readFile(store());

  const auto start = std::chrono::steady_clock::now();
  const vhtest::RunResult second = tool({"-s", "/second=2"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(second.err, "the settings store " + store().string() + " is in use by another process\n");
  // The second writer must wait at least ten seconds and give up well before thirty.
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(vhtest::readFile(store()), before);

  // Creating release ends the loop and closes the first writer's input, so it reaches end of input
  // and finishes with status 0.
  tree_.dir().write("release", "");
  const vhtest::RunResult done = first.get();
  EXPECT_EQ(done.exitCode, 0) << done.err;
  set("/second=2");
  EXPECT_EQ(document(), withSchema({{"first", 1}, {"keep", 1}, {"second", 2}}));
}

}  // namespace
