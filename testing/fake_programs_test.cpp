/*
 * Runs the generated scripts through run() with an InstallTree's environment and compares the
 * parsed record with what was passed. Further tests check that bad variable names are refused and
 * that replacing a linked tool leaves the target file's content and mode unchanged.
 */
#include "testing/fake_programs.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/subprocess.h"
#include "testing/temp_tree.h"

namespace vhtest {
namespace {

// Arguments that echo "$*" under dash would merge, expand or swallow.
TEST(FakeRecorder, KeepsEachArgumentAndTheNamedVariables) {
  InstallTree tree;
  const FakePrograms fakes = tree.fakes();
  fakes.addRecorder("ufw", {"LC_ALL", "LANG"});
  fakes.addRecorder("tar");
  // Each string probes a hazard: a leading option, a space, an empty argument, backslash escapes,
  // a newline, a quote, a variable and a glob.
  const std::vector<std::string> hostile = {"-n", "a b", "", "x\\ny", "\\c", "line\nbreak", "it's", "$HOME", "*"};
  Environment env = tree.environment();
  env["LANG"] = "de_DE.UTF-8";
  std::vector<std::string> argv = {(tree.bin() / "ufw").string()};
  argv.insert(argv.end(), hostile.begin(), hostile.end());
  RunOptions options;
  options.env = env;
  ASSERT_EQ(run(argv, options).exitCode, 0);
  // The first expected call shows that tree.environment() sets LC_ALL to C. Erasing it checks that
  // an unset variable leaves no E entry.
  options.env.erase("LC_ALL");
  ASSERT_EQ(run({(tree.bin() / "ufw").string()}, options).exitCode, 0);
  // tar names no variables, so its call records none even though LANG is set.
  ASSERT_EQ(run({(tree.bin() / "tar").string(), "-czf", "out.tgz"}, options).exitCode, 0);

  const std::vector<FakeCall> expected = {
      {"ufw", hostile, {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}},
      {"ufw", {}, {{"LANG", "de_DE.UTF-8"}}},  // an unset variable is absent
      {"tar", {"-czf", "out.tgz"}, {}},
  };
  EXPECT_EQ(fakes.calls(), expected);
  EXPECT_EQ(fakes.calls("tar"), std::vector<FakeCall>{expected[2]});
  EXPECT_EQ(fakes.arguments("ufw"), (std::vector<std::vector<std::string>>{hostile, {}}));
  EXPECT_TRUE(fakes.calls("gzip").empty());
}

TEST(FakeRecorder, TakesOutputAndStatusFromTheEnvironmentOrRunsTheBody) {
  InstallTree tree;
  const FakePrograms fakes = tree.fakes();
  fakes.addRecorder("lxc-info");
  fakes.addRecorder("systemctl", {}, "echo \"body $1\"; exit 4");
  RunOptions options;
  options.env = tree.environment();
  // "-n" checks that the default body prints the output literally with printf rather than taking
  // it as an option.
  options.env["FAKE_LXC_INFO_OUTPUT"] = "-n";
  options.env["FAKE_LXC_INFO_STATUS"] = "3";
  const RunResult info = run({(tree.bin() / "lxc-info").string()}, options);
  EXPECT_EQ(info.exitCode, 3);
  EXPECT_EQ(info.out, "-n\n");
  const RunResult body = run({(tree.bin() / "systemctl").string(), "is-active"}, options);
  EXPECT_EQ(body.exitCode, 4);
  EXPECT_EQ(body.out, "body is-active\n");
  // Only the systemctl call is counted, not the earlier lxc-info call.
  EXPECT_EQ(fakes.calls("systemctl").size(), 1u);
}

TEST(FakeRecorder, RefusesAVariableNameThatIsNotOne) {
  TempDir tmp;
  FakePrograms fakes(tmp / "bin");
  // Covers an empty name, a leading digit, a space and a shell metacharacter.
  for (const char* name : {"", "1X", "A B", "X;rm"}) {
    EXPECT_THROW(fakes.addRecorder("p", {name}), std::invalid_argument) << name;
  }
}

// A fake that replaces a linked real tool must not write through the link.
TEST(FakePrograms, ReplacingALinkedToolLeavesTheToolAlone) {
  TempDir system;
  const std::filesystem::path real = system.write("cat", "#!/bin/sh\nexec /bin/cat \"$@\"\n", 0755);
  ScopedEnv path("PATH", system.path().string());
  TempDir tmp;
  FakePrograms fakes(tmp / "bin");
  fakes.linkReal("cat");
  ASSERT_TRUE(std::filesystem::is_symlink(fakes.dir() / "cat"));
  fakes.add("cat", "echo fake");
  EXPECT_FALSE(std::filesystem::is_symlink(fakes.dir() / "cat"));
  EXPECT_EQ(readFile(real), "#!/bin/sh\nexec /bin/cat \"$@\"\n");
  EXPECT_EQ(fileMode(real), 0755u);
}

}  // namespace
}  // namespace vhtest
