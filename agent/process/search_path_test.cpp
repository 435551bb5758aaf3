#include "agent/process/search_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/process/shell_command.h"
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
// working folder; a PATH with nothing left searches nothing, and only an unset one is
// left to the child's own default.
TEST(SearchPath, AChildGetsTheAbsoluteFoldersOrAPathThatFindsNothing) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::string> child;
  } cases[] = {
      {"", "/dev/null"},
      {".", "/dev/null"},
      {"rel::.", "/dev/null"},
      {":", "/dev/null"},
      {"bin:/opt/x::.:/usr/bin", "/opt/x:/usr/bin"},
      {"/usr/local/bin", "/usr/local/bin"},
      {std::nullopt, std::nullopt},  // the shell's own default, an absolute one
  };
  const auto everyFolder = [](const std::string&) { return true; };
  for (const Case& c : cases) EXPECT_EQ(childSearchPath(c.path, everyFolder), c.child) << c.path.value_or("(unset)");
}

// A folder that another account can change, itself or any folder on its way, supplies
// no program: it is left out, and with nothing left nothing is searched (not the
// default folders, which a PATH that was set never named).
TEST(SearchPath, AChildSearchesOnlyFoldersNoOtherAccountCanChange) {
  vhtest::TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  struct Folder {
    const char* name;
    mode_t mode;
  } folders[] = {{"own", 0755}, {"everyone", 0777}, {"group", 0775}, {"sticky", 01777}, {"open", 0777}};
  for (const Folder& f : folders) {
    std::filesystem::create_directories(tmp / f.name);
    ASSERT_EQ(::chmod((tmp / f.name).c_str(), f.mode), 0);
  }
  std::filesystem::create_directories(tmp / "open/below");
  ::chmod((tmp / "open/below").c_str(), 0755);
  std::filesystem::create_symlink(tmp / "own", tmp / "everyone/link");
  const std::string own = (tmp / "own").string();
  struct Case {
    std::string path;
    std::string child;
  } cases[] = {
      {own, own},
      {(tmp / "everyone").string() + ":" + own, own},
      {(tmp / "group").string() + ":" + (tmp / "sticky").string() + ":" + own, own},
      {(tmp / "open/below").string() + ":" + own, own},     // held by a folder every account can write
      {(tmp / "everyone/link").string() + ":" + own, own},  // a link anyone could have planted
      {(tmp / "everyone").string() + ":" + (tmp / "missing").string(), kNoSearchPath},
      {"/nonexistent", kNoSearchPath},
  };
  for (const Case& c : cases) EXPECT_EQ(childSearchPath(c.path), c.child) << c.path;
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
      return probe == 127 && output.empty() && seen == kNoSearchPath ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "PATH=" << path;
  }
}

}  // namespace
}  // namespace velmora::agent
