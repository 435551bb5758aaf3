#include "agent/host/search_path.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/host/shell_command.h"
#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {

TEST(SearchPath, OnlyAbsoluteComponentsAreSearched) {
  struct Case {
    std::optional<std::string> path;
    std::vector<std::string> dirs;
  } cases[] = {
      {"/usr/local/bin::/usr/bin", {"/usr/local/bin", "/usr/bin"}},
      {"bin:.:/opt/x:", {"/opt/x"}},  // a relative component would run a program of the working folder
      {"", {}},
      {":", {}},
      {std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(absoluteSearchDirs(c.path), c.dirs) << c.path.value_or("(unset)");
}

// A child never gets an empty or relative PATH, which its shell would read as the
// working folder.
TEST(SearchPath, AChildGetsTheAbsoluteFoldersOrTheFixedDefault) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> child;
  } cases[] = {
      {"", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {".", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {"rel::.", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {":", "/usr/sbin:/usr/bin:/sbin:/bin"},
      {"bin:/opt/x::.:/usr/bin", "/opt/x:/usr/bin"},
      {"/usr/local/bin", "/usr/local/bin"},
      {std::nullopt, std::nullopt},  // the shell's own default, an absolute one
  };
  for (const Case& c : cases) EXPECT_EQ(childSearchPath(c.path), c.child) << c.path.value_or("(unset)");
}

// After the start-up's restriction a command of the working folder named on a
// relative PATH is not found by the shells the process starts.
TEST(SearchPath, TheProcessesShellsNeverRunAProgramOfTheWorkingFolder) {
  vhtest::TempDir tmp;
  tmp.write("work/probe", "#!/bin/sh\necho planted\n", 0755);
  for (const char* path : {"", ".", "rel::."}) {
    const int status = vhtest::runInChild([&] {
      if (::chdir((tmp / "work").c_str()) != 0 || ::setenv("PATH", path, 1) != 0) return 2;
      restrictProcessSearchPath();
      std::string output;
      const int probe = runShellCommand("probe", output);
      std::string seen;
      runShellCommand("printf %s \"$PATH\"", seen);
      return probe == 127 && output.empty() && seen == kDefaultSearchPath ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "PATH=" << path;
  }
}

}  // namespace
}  // namespace velmora::agent
