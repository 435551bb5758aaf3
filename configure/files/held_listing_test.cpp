#include "configure/files/held_listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "agent/fs/path_walk.h"
#include "agent/host/shell_quote.h"
#include "agent/process/shell_command.h"
#include "testing/scoped_env.h"
#include "testing/temp_tree.h"

namespace velmora::configure {
namespace {
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kLimit = std::chrono::minutes(1);

std::string shell(const std::string& line) {
  std::string out;
  agent::runShellCommand(line.c_str(), out);
  return out;
}

// The tree listing written into a fresh section file of dir, with its bounds.
std::string listTree(const vhtest::TempDir& dir, const fs::path& top, std::uint64_t budget = kSectionByteBudget,
                     const TreeListingBounds& bounds = {}) {
  const fs::path target = dir / "section.txt";
  fs::remove(target);
  SectionFile section = openSectionFile(target.string());
  EXPECT_TRUE(section.fd);
  listTreeIntoSection(top.string(), "-alb", section, budget, kLimit, "ls -alRb " + agent::shellQuote(top.string()),
                      bounds);
  return vhtest::readFile(target);
}

// A tree of the names ls must escape, hidden and nested folders, and links to folders
// (which ls -R never enters): the tool's walk prints what ls -alRb prints.
TEST(ListTreeIntoSection, PrintsWhatLsAlRbPrints) {
  const vhtest::ScopedEnv locale("LC_ALL", "C");
  vhtest::TempDir dir;
  const fs::path top = dir / "install dir";
  for (const char* file : {"bin/quorind", "a b/in/deep/file", "n\nl/x", "c:d/y", "back\\slash/z", ".hidden/h",
                           "\x01" "ctl/c", "\xc3\xa9t\xc3\xa9/e", "sub/sub/sub/f"})
    dir.write(fs::path("install dir") / file, "x");
  fs::create_symlink(dir.path(), top / "link to top");
  fs::create_symlink("sub", top / "bin/link to sub");
  const std::string expected = shell("ls -alRb " + agent::shellQuote(top.string()) + " 2>&1");
  ASSERT_NE(expected.find("/a b/in/deep:\n"), std::string::npos) << expected;
  EXPECT_EQ(listTree(dir, top), expected);
  // Given with a trailing slash, the paths are as ls builds them too.
  EXPECT_EQ(listTree(dir, top.string() + "/"), shell("ls -alRb " + agent::shellQuote(top.string() + "/") + " 2>&1"));
}

// A listing past its budget ends with the cut line, one past its depth or with a path
// too long to name says what it left out; a missing top folder says so as ls does.
TEST(ListTreeIntoSection, BoundsAndFailuresEachGetTheirLine) {
  const vhtest::ScopedEnv locale("LC_ALL", "C");
  vhtest::TempDir dir;
  const fs::path top = dir / "top";
  for (int i = 0; i < 50; ++i) dir.write("top/f" + std::to_string(i) + "/file", "x");
  dir.write("top/a/b/c/d/file", "x");
  struct Row {
    const char* name;
    std::uint64_t budget;
    TreeListingBounds bounds;
    std::string present;
    std::string absent;
  } rows[] = {
      {"budget", 4096, {}, std::string("\n") + kSectionCutLine, "/top/f9:\n"},
      {"depth", kSectionByteBudget, {.depth = 2, .subfolders = 4096},
       "\nls: not listed: " + (top / "a/b/c").string() + ": deeper than 2 folders below the top\n", "/top/a/b/c:\n"},
      {"subfolders", kSectionByteBudget, {.depth = 32, .subfolders = 3},
       "\nls: 48 folders of " + top.string() + " left out: past the first 3\n", "/top/f3:\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string listing = listTree(dir, top, row.budget, row.bounds);
    EXPECT_NE(listing.find(row.present), std::string::npos) << listing;
    EXPECT_EQ(listing.find(row.absent), std::string::npos) << listing;
    EXPECT_LE(listing.size(), row.budget + 1 + std::string(kSectionCutLine).size());
  }
  EXPECT_EQ(listTree(dir, dir / "missing"),
            "ls: cannot access " + agent::shellQuote((dir / "missing").string()) + ": No such file or directory\n");

  // Names of 250 bytes, nested until their path passes PATH_MAX.
  std::string deep = (dir / "long").string();
  fs::create_directories(deep);
  const std::string name(250, 'n');
  std::string below;
  for (int level = 0; level < 20; ++level) below += "/" + name;
  const int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int at = fd;
  for (int level = 0; level < 20 && at >= 0; ++level) {
    ::mkdirat(at, name.c_str(), 0755);
    const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
  }
  ASSERT_GE(at, 0);
  ::close(at);
  const std::string listing = listTree(dir, deep);
  EXPECT_NE(listing.find(": its path is longer than 4096 bytes\n"), std::string::npos) << listing.substr(0, 2000);
  shell("rm -rf " + agent::shellQuote(deep));
}

// ls is handed the folder held, not its path: a folder renamed away and a link put at
// its name after it was held is still the folder listed.
TEST(ListHeldFolder, ListsTheHeldFolderNotWhatItsPathNamesNow) {
  vhtest::TempDir dir;
  dir.write("held/own-entry", "x");
  dir.write("secret/secret-entry", "x");
  const agent::UniqueFd held = agent::openFolder(dir / "held");
  ASSERT_TRUE(held);
  fs::rename(dir / "held", dir / "moved");
  fs::create_symlink(dir / "secret", dir / "held");
  SectionFile section = openSectionFile((dir / "out").string());
  const SectionRun run = listHeldFolder(held.get(), "-la", section, kSectionByteBudget, kLimit, "ls -la held");
  EXPECT_EQ(run.result.status(), 0);
  const std::string out = vhtest::readFile(dir / "out");
  EXPECT_NE(out.find(" own-entry\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("secret-entry"), std::string::npos) << out;
  EXPECT_TRUE(out.starts_with("total ")) << out;
}

TEST(EscapedFolderHeader, EscapesAsLsBDoes) {
  const struct {
    std::string path, expected;
  } rows[] = {
      {"/opt/vh", "/opt/vh"},       {"/a b", "/a b"},           {"/n\nl\tt", "/n\\nl\\tt"},
      {"/c:d", "/c\\:d"},           {"/b\\s", "/b\\\\s"},        {"/\x01\x7f", "/\\001\\177"},
      {"/\xc3\xa9", "/\\303\\251"}, {"/q\"'#~", "/q\"'#~"},
  };
  for (const auto& row : rows) EXPECT_EQ(escapedFolderHeader(row.path), row.expected) << row.path;
}

}  // namespace
}  // namespace velmora::configure
