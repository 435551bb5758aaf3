// vhconfigure -g and -s run as child processes on a temporary installation tree; the
// store is checked after each change by decrypting it with the openssl command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent/crypto/build_keys.h"
#include "testing/store_files.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmora::agent::storetest::StoreFiles;

// Each test runs the built vhconfigure against a fresh temporary installation tree and reads back
// the encrypted store file the tool writes there.
class ToolSettings : public testing::Test {
 protected:
  // The store's directory and its state file have to exist before the tool first runs.
  void SetUp() override {
    fs::create_directories(store().parent_path());
    fs::copy_file(keys_.stateFile(), store().parent_path() / ".state");
  }
  fs::path store() const { return tree_.install() / "var/cache/settings.quorind.enc"; }
  // The program path goes first. The tree's environment points the tool at the temporary
  // installation, and input becomes its standard input.
  vhtest::RunResult tool(std::vector<std::string> args, const std::string& input = "") const {
    args.insert(args.begin(), vhtest::builtProgram("vhconfigure"));
    vhtest::RunOptions options;
    options.env = tree_.environment();
    options.input = input;
    return vhtest::run(args, options);
  }
  // The store as openssl decrypts it, without its zero byte and its timestamp.
  json document() const {
    std::string text = keys_.opensslDecrypt(vhtest::readFile(store()), velmora::agent::storeKey());
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    text.pop_back();
    json doc = json::parse(text);
    // The timestamp changes with every save, so it is checked only for its type and then dropped,
    // which lets documents compare by content.
    EXPECT_TRUE(doc["schema"]["timestamp"].is_number_integer()) << text;
    doc["schema"].erase("timestamp");
    return doc;
  }
  // Every saved document has schema version 1 next to the settings.
  static json withSchema(json settings) {
    settings["schema"] = {{"version", 1}};
    return settings;
  }
  // A successful -s prints nothing on either stream.
  void set(const std::string& argument) {
    const auto r = tool({"-s", argument});
    ASSERT_EQ(r.exitCode, 0) << argument << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }

  StoreFiles keys_;  // the state-key file whose IV the decryption uses
  vhtest::InstallTree tree_;
};

struct TypingCase {
  const char* name;
  std::string argument;
  json value;  // what the document holds at /a/b
};
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class ToolSettingTyping : public ToolSettings, public testing::WithParamInterface<TypingCase> {};

TEST_P(ToolSettingTyping, StoresTheTypedValue) {
  const TypingCase& c = GetParam();
  set(c.argument);
  EXPECT_EQ(document(), withSchema({{"a", {{"b", c.value}}}}));
  // The path is readable but was never set, so -g exits with 1.
  const auto read = tool({"-g", "/modules/edr/installed"});
  EXPECT_EQ(read.exitCode, 1);
}

// "-5" and "1.5" fail the digits-only test and stay strings. In "  /a/b \t= x y  " the whole
// argument is trimmed and then the path alone, which leaves " x y". "a//b/" ends up at /a/b, so
// the registry normalises paths.
INSTANTIATE_TEST_SUITE_P(Cases, ToolSettingTyping, testing::Values(
    TypingCase{"upper_true", "/a/b=TRUE", true},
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
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(vhtest::fileMode(store()), 0600u);
}

TEST_F(ToolSettings, FailuresLeaveTheStoreUnchanged) {
  set("/a/b=1");
  const std::string before = vhtest::readFile(store());
  // The first case throws while typing the value and the second while erasing, because 99999999999
  // does not fit an index. The third has no "=". Each case exits with 1 and leaves the same file
  // bytes.
  struct Case { const char* argument; std::string err; } cases[] = {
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

TEST_F(ToolSettings, AStoreThatFailedToLoadIsNeverReplaced) {
  // A file that cannot be decrypted counts as a failed load. -s then refuses to write, whether the
  // value comes from the argument or from standard input.
  tree_.writeInstall("var/cache/settings.quorind.enc", "not a store\n");
  const auto r = tool({"-s", "/a/b=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "the settings store " + store().string() + " could not be loaded; it is left unchanged\n");
  EXPECT_EQ(vhtest::readFile(store()), "not a store\n");
  const auto stdinRun = tool({"-s", "-"}, "/a=1\n");
  EXPECT_EQ(stdinRun.exitCode, 1);
  EXPECT_EQ(vhtest::readFile(store()), "not a store\n");
}

TEST_F(ToolSettings, StandardInputSetsEachLineUntilOneWithoutEquals) {
  // The second line's path is trimmed, but its "\r" stays in the value. "/c=" erases a path that
  // does not exist and changes nothing.
  auto r = tool({"-s", " - "}, "/a=1\n /b =x\r\n/c=\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"b", "x\r"}}));
  // The empty line stops the run after /d was saved, so /e is never set.
  r = tool({"-s", "-"}, "/d=true\n\n/e=2\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "expected a <setting>=<value> string\n");
  EXPECT_EQ(document(), withSchema({{"a", 1}, {"b", "x\r"}, {"d", true}}));
  // The out-of-range /g throws after /f was saved, and /h is never read.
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
  // Upper-case and "/extra" paths pass the permission check but find nothing.
  // "//modules//edr/installed/" is cut to "//modules//edr" and never matches. "server2" and
  // "installed2" are siblings of readable paths, not children. ondemand is readable but unset.
  struct Case { const char* path; int exitCode; std::string out, err; } cases[] = {
      {"/modules/edr/installed", 0, "true\n", ""},
      {"/modules/antimalware/scanType", 0, "7\n", ""},
      {"/global/installer/proxy/server", 0, "proxy.example\n", ""},
      {"//modules//edr/installed/", 1, "", "cannot read setting \"//modules//edr/installed/\" (permission denied)\n"},
      {"/modules/edr/installed/extra", 1, "", "cannot read setting \"/modules/edr/installed/extra\"\n"},
      {"/MODULES/EDR/INSTALLED", 1, "", "cannot read setting \"/MODULES/EDR/INSTALLED\"\n"},
      {"modules/edr/installed", 1, "", "cannot read setting \"modules/edr/installed\" (permission denied)\n"},
      {"/global/installer/proxy", 1, "", "cannot read setting \"/global/installer/proxy\" (permission denied)\n"},
      {"/global/installer/proxy/server2", 1, "", "cannot read setting \"/global/installer/proxy/server2\" (permission denied)\n"},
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

// The probes_tzst subtree is gone after the next save, including a value that -s has just put
// there.
TEST_F(ToolSettings, TheUnusedProbeSettingsGoWithTheFirstChange) {
  set("/modules/excludemgr/edr/probes_tzst/x=1");
  set("/modules/excludemgr/edr/keep=1");
  EXPECT_EQ(document(), withSchema({{"modules", {{"excludemgr", {{"edr", {{"keep", 1}}}}}}}}));
}

}  // namespace
