#include "agent/host/atomic_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>

#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string failureOf(const fs::path& target, std::string_view content) {
  try {
    replaceFileAtomically(target, content);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no failure";
}

TEST(AtomicFile, ReplacesTheContentAndLeavesNoTemporary) {
  vhtest::TempDir dir;
  dir.write("target.json", "old content that is longer");
  replaceFileAtomically(dir / "target.json", "new");
  EXPECT_EQ(vhtest::readFile(dir / "target.json"), "new");
  replaceFileAtomically(dir / "fresh.json", "");
  EXPECT_EQ(vhtest::readFile(dir / "fresh.json"), "");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fresh.json", "target.json"}));
}

TEST(AtomicFile, CarriesTheOldModeOverOrCreates0600) {
  struct Case { mode_t existing; mode_t umaskValue; mode_t expected; } cases[] = {
      {0644, 022, 0644}, {0751, 077, 0751}, {0400, 0, 0400}, {0, 0, 0600}, {0, 0277, 0600}, {0, 022, 0600}};
  for (const Case& c : cases) {
    vhtest::TempDir dir;
    if (c.existing != 0) dir.write("f", "x", c.existing);
    const mode_t old = umask(c.umaskValue);
    replaceFileAtomically(dir / "f", "y");
    umask(old);
    EXPECT_EQ(vhtest::fileMode(dir / "f"), c.expected) << std::oct << c.existing << " " << c.umaskValue;
  }
}

TEST(AtomicFile, NamesTheFailedStep) {
  vhtest::TempDir dir;
  dir.write("plain", "x");
  const std::string base = dir.path().string();
  EXPECT_EQ(failureOf(dir / "plain/child", "y"), "stat() has failed on \"" + base + "/plain/child\": Not a directory");
  EXPECT_EQ(failureOf(dir / "missing/f.json", "y"),
            "failed to create temporary file \"" + base + "/missing/f.json.XXXXXX\": No such file or directory");
  fs::create_directory(dir / "occupied");
  dir.write("occupied/inside", "kept");
  const std::string renameFailure = failureOf(dir / "occupied", "y");
  EXPECT_TRUE(std::regex_match(renameFailure, std::regex("failed to rename \"" + base + "/occupied\\.[A-Za-z0-9]{6}\" to \"" +
                                                          base + "/occupied\": Is a directory")))
      << renameFailure;
  EXPECT_EQ(vhtest::readFile(dir / "occupied/inside"), "kept");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"occupied", "plain"}));
}

// A file-size limit makes the write of the temporary file fail part-way.
TEST(AtomicFile, AFailedWriteRemovesTheTemporaryAndKeepsTheOldFile) {
  vhtest::TempDir dir;
  dir.write("f", "old");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string failure = failureOf(dir / "f", std::string(4096, 'z'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(std::regex_match(failure, std::regex("failed to write to temporary file \"" + dir.path().string() +
                                                   "/f\\.[A-Za-z0-9]{6}\"")))
      << failure;
  EXPECT_EQ(vhtest::readFile(dir / "f"), "old");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace velmora::agent
