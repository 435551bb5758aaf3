/*
 * Checks isHomeDotFile against a table of lines, one case per way a line can pass or fail, and
 * homeFoldersOfPasswd against short, homeless and unterminated passwd lines.
 */
#include "configure/diagnostics/forensic/home_dot_files.h"

#include <gtest/gtest.h>

namespace velmora::configure {
namespace {

TEST(IsHomeDotFile, AcceptsOnlyDotFilesDirectlyInAHomeFolder) {
  // "/home/bob/" exercises the trailing-slash stripping, and "relative" shows that a relative home
  // is never matched.
  const std::vector<std::string> homes = {"/home/alice", "/home/bob/", "/root", "relative"};
  struct Case {
    std::string line;
    HomeDotFile kind;
    bool expected;
  } cases[] = {
      {"/home/alice/.bashrc", HomeDotFile::RcFile, true},
      {"/home/bob//.vimrc", HomeDotFile::RcFile, true},  // a home with a trailing slash
      {"/root/.rc", HomeDotFile::RcFile, true},
      {"/home/alice/.bash_history", HomeDotFile::BashHistory, true},
      {"/home/alice/.bash_history", HomeDotFile::RcFile, false},
      {"/home/alice/.bashrc", HomeDotFile::BashHistory, false},
      // what ls prints for the contents of a directory ~/.xrc
      {"shadow", HomeDotFile::RcFile, false},
      {"/home/alice/.xrc:", HomeDotFile::RcFile, false},
      {"/home/alice/.xrc/shadow", HomeDotFile::RcFile, false},
      {"/home/alice/.xrc/.zshrc", HomeDotFile::RcFile, false},
      {"/home/carol/.bashrc", HomeDotFile::RcFile, false},  // not a home of passwd
      {"relative/.bashrc", HomeDotFile::RcFile, false},
      {"/home/alice/bashrc", HomeDotFile::RcFile, false},
      {"/home/alice/.bashrc.bak", HomeDotFile::RcFile, false},
      {"", HomeDotFile::RcFile, false},
  };
  // Each failure prints the line that failed, since every case shares one assertion.
  for (const Case& c : cases) EXPECT_EQ(isHomeDotFile(c.line, homes, c.kind), c.expected) << c.line;
}

TEST(HomeFoldersOfPasswd, TakesTheSixthFieldOfCompleteLines) {
  // "short:x:1" has too few fields and "nohome" has an empty sixth field, so both are dropped; the
  // last line has no newline and is still read.
  EXPECT_EQ(homeFoldersOfPasswd("root:x:0:0:root:/root:/bin/bash\n"
                                "short:x:1\n"
                                "nohome:x:2:2:::/bin/sh\n"
                                "alice:x:1000:1000:Alice:/home/alice:/bin/sh"),
            (std::vector<std::string>{"/root", "/home/alice"}));
}

}  // namespace
}  // namespace velmora::configure
