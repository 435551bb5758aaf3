/*
 * Tests getSignaturesInfo against a temporary install tree. It covers which module folders yield
 * members and that non-regular update files and missing folders are skipped. It also checks that
 * folder names stay literal member names and that links planted by another account are not
 * followed. The last tests cover how timestamps are narrowed to 32 bits and that malformed update
 * files throw.
 */
#include "reporter/events/signatures_info.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/other_account.h"
#include "testing/temp_tree.h"

namespace velmora::agent::kelvo {
namespace {
using nlohmann::json;

// gtest builds a new fixture, and so a new tree_, for each test.
class SignaturesInfo : public testing::Test {
 protected:
  void module(const std::string& name, const std::string& updateFile) {
    tree_.writeInstall("var/lib/modules/" + name + "/update.jso", updateFile);
  }
  json read() {
    // out starts as a string, so every test also proves the result replaces it instead of merging
    // into it.
    json out = "stale";
    getSignaturesInfo(out, tree_.install() / "var/lib/modules");
    return out;
  }
  vhtest::InstallTree tree_;
};

TEST_F(SignaturesInfo, OneMemberPerVersionedModule) {
  // The extra member is dropped; only version and timestamp reach the result.
  module("qzr", R"({"version": "7.1", "timestamp": 100, "other": [1]})");
  // An empty version leaves the module out without an error.
  module("av", R"({"version": "", "timestamp": 5})");
  tree_.writeInstall("var/lib/modules/fw/readme.txt", "no update file");
  // Neither a folder without update.jso nor a plain file among the modules adds a member.
  tree_.writeInstall("var/lib/modules/plain-file", "not a folder");
  EXPECT_EQ(read(), json::parse(R"({"qzr": {"timestamp": 100, "version": "7.1"}})"));
}

// An update file that is not a regular file (a FIFO would hang the reporter) is
// skipped like a missing one.
TEST_F(SignaturesInfo, UpdateFilesThatAreNoRegularFilesAreSkipped) {
  module("qzr", R"({"version": "7.1", "timestamp": 100})");
  std::filesystem::create_directories(tree_.install() / "var/lib/modules/fifo");
  // Reading this named pipe as a file would block with no writer, so the test finishing at all is
  // part of the check.
  ASSERT_EQ(::mkfifo((tree_.install() / "var/lib/modules/fifo/update.jso").c_str(), 0600), 0);
  EXPECT_EQ(read(), json::parse(R"({"qzr": {"timestamp": 100, "version": "7.1"}})"));
}

TEST_F(SignaturesInfo, NoUpdateFilesGiveAnEmptyObject) {
  EXPECT_EQ(read(), json::object());  // no modules folder at all
  // A folder holding only other files still gives an empty object, not the stale input.
  tree_.writeInstall("var/lib/modules/fw/readme.txt", "");
  EXPECT_EQ(read(), json::object());
}

// Folder names are member names as they are: digits never make the result an array,
// and "~" or "~1" are not read as pointer escapes.
TEST_F(SignaturesInfo, FolderNamesAreMemberNames) {
  module("0", R"({"version": "1", "timestamp": 1})");
  module("4294967295", R"({"version": "2", "timestamp": 2})");
  module("a~1b", R"({"version": "3", "timestamp": 3})");
  module("x~y", R"({"version": "4", "timestamp": 4})");
  const json info = read();
  // Checked apart from the comparison, so a non-object result fails with its dump.
  ASSERT_TRUE(info.is_object()) << info.dump();
  EXPECT_EQ(info, json::parse(R"({"0": {"timestamp": 1, "version": "1"}, "4294967295": {"timestamp": 2, "version": "2"},
                                  "a~1b": {"timestamp": 3, "version": "3"}, "x~y": {"timestamp": 4, "version": "4"}})"));
}

// The modules folder belongs to a component's account, which has planted a module that
// is a link to a folder of root's, and one whose update file is a hard link to root's:
// neither is read.
TEST_F(SignaturesInfo, ModulesPlantedByAComponentsAccountAreNotRead) {
  // Changing owners and acting as another account need root, so the test is skipped without it.
  if (!vhtest::canActAsOtherAccount()) GTEST_SKIP() << "needs root to plant as another account";
  module("qzr", R"({"version": "7.1", "timestamp": 100})");
  const std::filesystem::path modules = tree_.install() / "var/lib/modules";
  const std::filesystem::path secret = tree_.install() / "secret";
  // A valid update file outside the modules folder; its version must never show up in the result.
  tree_.writeInstall("secret/update.jso", R"({"version": "root only", "timestamp": 1})");
  // Adds search permission for others on each folder from modules up to the install root's parent,
  // so the other account can reach modules to plant its link.
  for (std::filesystem::path p = modules; p != tree_.install().parent_path().parent_path(); p = p.parent_path())
    std::filesystem::permissions(p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  std::filesystem::create_directories(modules / "hard");
  // The hard link gives root's file a second name inside a folder the other account will own.
  ASSERT_EQ(::link((secret / "update.jso").c_str(), (modules / "hard/update.jso").c_str()), 0);
  // Handing modules and hard to the other account makes both folders that account controls.
  ASSERT_EQ(::chown(modules.c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  ASSERT_EQ(::chown((modules / "hard").c_str(), vhtest::kOtherUid, vhtest::kOtherGid), 0);
  ASSERT_EQ(vhtest::asOtherAccount([&] {
              // The other account creates the symlink itself, pointing evil at root's secret
              // folder.
              if (::symlink(secret.c_str(), (modules / "evil").c_str()) != 0) throw std::runtime_error("cannot plant");
            }),
            0);
  // Only the genuine module remains; neither evil nor hard appears.
  EXPECT_EQ(read(), json::parse(R"({"qzr": {"timestamp": 100, "version": "7.1"}})"));
}

// 4294967297 is 2^32+1, so its low 32 bits are 1, and -1 wraps to 4294967295. 12.9 truncates to
// 12, and -2.5 truncates to -2, which wraps to 4294967294. 1e300 saturates at the int64 maximum,
// whose low 32 bits are all ones, as are those of 18446744073709551615.
TEST_F(SignaturesInfo, TimestampsAreTakenAs32Bits) {
  struct Case {
    const char* timestamp;
    uint32_t expected;
  } cases[] = {{"4294967297", 1}, {"-1", 4294967295u}, {"12.9", 12},           {"-2.5", 4294967294u},
               {"true", 1},       {"false", 0},        {"1e300", 4294967295u}, {"18446744073709551615", 4294967295u}};
  for (const Case& c : cases) {
    // Each round writes module m again with the next timestamp.
    module("m", std::string(R"({"version": "v", "timestamp": )") + c.timestamp + "}");
    const json info = read();
    // The result must be an unsigned JSON number, as timestampOf returns uint32_t.
    ASSERT_TRUE(info["m"]["timestamp"].is_number_unsigned()) << c.timestamp;
    EXPECT_EQ(info["m"]["timestamp"].get<uint32_t>(), c.expected) << c.timestamp;
  }
}

TEST_F(SignaturesInfo, MalformedUpdateFilesAreErrors) {
  // Each file breaks one rule: not JSON, trailing text, no version, a numeric version, no
  // timestamp, a string timestamp, and a top-level array where neither pointer resolves.
  const char* files[] = {
      "not json",
      R"({"version": "v", "timestamp": 1} trailing)",
      R"({"timestamp": 1})",
      R"({"version": 7, "timestamp": 1})",
      R"({"version": "v"})",
      R"({"version": "v", "timestamp": "1"})",
      R"(["version", "timestamp"])",
  };
  for (const char* file : files) {
    module("m", file);
    // A fresh out each round; the throw is the only check.
    json out;
    EXPECT_ANY_THROW(getSignaturesInfo(out, tree_.install() / "var/lib/modules")) << file;
  }
}

}  // namespace
}  // namespace velmora::agent::kelvo
