#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "agent/log/logger.h"
#include "testing/child_process.h"
#include "testing/system_call_fault.h"
#include "testing/temp_tree.h"

namespace velmora::agent {
namespace {
namespace fs = std::filesystem;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Names of rotated files made by the rotation itself (<stem>_<now><ext>), not decoys.
std::vector<std::string> newRotations(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> out;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(out));
  return out;
}

// Logs two lines with a one-byte rotation size: the second line rotates.
void logAndRotate(const fs::path& path, int count) {
  FileLogger logger("t", path);
  logger.setRotateSize(1);
  logger.setRotateCount(count);
  logger.log(0, "first");
  logger.log(0, "second");
}

struct RotationCase {
  const char* name;
  const char* live;
  int count;
  std::vector<std::string> existing;  // files present before (directories end in "/")
  std::vector<std::string> removed;   // of those, the ones rotation removes
  // Entries of rotated names that are not the logger's own, never counted or removed:
  // "other:<name>" another account's file, "hardlink:<name>" a second link to a file of
  // ours, "symlink:<name>" a link to one.
  std::vector<std::string> foreign = {};
};

// Plants the foreign entries of a row; returns their names.
std::vector<std::string> plantForeign(const vhtest::TempDir& dir, const std::vector<std::string>& foreign) {
  std::vector<std::string> names;
  for (const std::string& entry : foreign) {
    const size_t colon = entry.find(':');
    const std::string kind = entry.substr(0, colon), name = entry.substr(colon + 1);
    const fs::path at = dir / name;
    if (kind == "other") {
      dir.write(name, "theirs\n");
      EXPECT_EQ(::chown(at.c_str(), 65534, 65534), 0);
    } else if (kind == "hardlink") {
      fs::create_hard_link(dir.write("ours-" + name, "ours\n"), at);
    } else {
      fs::create_symlink(dir.write("linked-" + name, "ours\n"), at);
    }
    names.push_back(name);
  }
  return names;
}

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class LogRotation : public testing::TestWithParam<RotationCase> {};

TEST_P(LogRotation, KeepsTheNewestAndIgnoresDecoys) {
  const RotationCase& c = GetParam();
  vhtest::TempDir dir;
  for (const auto& f : c.existing) {
    if (f.ends_with("/"))
      fs::create_directories(dir / f);
    else
      dir.write(f, "old\n");
  }
  const std::vector<std::string> foreign = plantForeign(dir, c.foreign);
  const auto before = names(dir.path());
  logAndRotate(dir / c.live, c.count);
  const auto after = names(dir.path());
  for (const std::string& name : foreign) {
    EXPECT_EQ(after.count(name), 1u) << name << " is not the logger's to remove";
  }
  for (const auto& f : c.existing) {
    const std::string name = f.ends_with("/") ? f.substr(0, f.size() - 1) : f;
    const bool gone = std::find(c.removed.begin(), c.removed.end(), f) != c.removed.end();
    EXPECT_EQ(after.count(name) == 0, gone) << name;
  }
  std::set<std::string> remaining = before;
  for (const auto& r : c.removed) remaining.erase(r);
  remaining.insert(c.live);
  const auto made = newRotations(remaining, after);
  ASSERT_EQ(made.size(), 1u) << "one rotated file is made";
  EXPECT_NE(vhtest::readFile(dir / made[0]).find("first"), std::string::npos);
}

const RotationCase kRotationCases[] = {
    {"decoys",
     "vhaur.log",
     3,
     {"vhaur_1700000000.log", "vhaur_1700000100.log", "vhaur_1700000200.log", "vhaur.log.1", "vhaur_x1.log",
      "other_12.log", "vhaur_5.log/", "vhaur_.log"},
     {"vhaur_1700000000.log"}},
    {"string_order", "vhaur.log", 2, {"vhaur_99.log", "vhaur_100.log"}, {"vhaur_100.log"}},
    {"count_one_removes_all", "vhaur.log", 1, {"vhaur_1.log", "vhaur_2.log"}, {"vhaur_1.log", "vhaur_2.log"}},
    {"count_zero_removes_none", "vhaur.log", 0, {"vhaur_1.log", "vhaur_2.log"}, {}},
    {"negative_count_removes_none", "vhaur.log", -2, {"vhaur_1.log"}, {}},
    {"no_extension", "vhaur", 1, {"vhaur_12", "vhaur_12.log", "vhaurx_1"}, {"vhaur_12"}},
    {"literal_stem", "a+b(c).x.log", 1, {"a+b(c).x_7.log", "aab(c)x_7.log", "a+b(c).x_7.logx"}, {"a+b(c).x_7.log"}},
    // Names that sort above ours but are not the logger's own files: counted, they
    // would make it remove its own newest rotated files.
    {"foreign_names_sort_newer",
     "relay.log",
     3,
     {"relay_1700000000.log", "relay_1700000100.log", "relay_1700000200.log"},
     {"relay_1700000000.log"},
     {"other:relay_99999999990.log", "other:relay_99999999991.log", "hardlink:relay_99999999992.log",
      "symlink:relay_99999999993.log"}},
    {"foreign_names_only", "relay.log", 1, {}, {}, {"other:relay_5.log", "hardlink:relay_6.log"}},
    // Variants of a second whose name was taken are counted, the later variant newer.
    {"variants", "vhaur.log", 3, {"vhaur_5_2.log", "vhaur_5.log", "vhaur_5_10.log", "vhaur_4_9.log"},
     {"vhaur_5.log", "vhaur_4_9.log"}},
    {"not_variants", "vhaur.log", 1, {"vhaur_5_.log", "vhaur_5_x.log", "vhaur__5.log", "vhaur_5_1_2.log"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogRotation, testing::ValuesIn(kRotationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder of the open is renamed and a link to another folder put at its name
// before a rotation: the rotation goes on in the folder the logger opened, and the
// other folder (root's alone, say) keeps every file.
TEST(LogRotationFile, AFolderSwappedForALinkAfterTheOpenIsNotTheOneRotated) {
  vhtest::TempDir dir;
  dir.write("elsewhere/vhaur_1.log", "kept 1\n");
  dir.write("elsewhere/vhaur_2.log", "kept 2\n");
  dir.write("elsewhere/vhaur.log", "kept live\n");
  fs::create_directory(dir / "logs");
  {
    FileLogger logger("t", dir / "logs/vhaur.log");
    logger.setRotateSize(1);
    logger.setRotateCount(1);
    logger.log(0, "first");
    fs::rename(dir / "logs", dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", dir / "logs");
    logger.log(0, "second");
  }
  EXPECT_EQ(names(dir / "elsewhere"), (std::set<std::string>{"vhaur.log", "vhaur_1.log", "vhaur_2.log"}));
  EXPECT_EQ(vhtest::readFile(dir / "elsewhere/vhaur_1.log"), "kept 1\n");
  EXPECT_EQ(vhtest::readFile(dir / "elsewhere/vhaur.log"), "kept live\n");
  const auto moved = names(dir / "moved");
  ASSERT_EQ(moved.size(), 2u);
  for (const std::string& name : moved) {
    const std::string text = vhtest::readFile(dir / "moved" / name);
    EXPECT_NE(text.find(name == "vhaur.log" ? "second" : "first"), std::string::npos) << name;
  }
}

// Another entry put at the live file's name after the open, on the same file system:
// the rotation moves only the file the logger has open, so what now has the name is
// left where it is and no rotated file is made.
TEST(LogRotationFile, ANameThatNoLongerLeadsToTheOpenFileIsNotMoved) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& live)> replace;
  } cases[] = {
      {"another file",
       [](const fs::path& live) {
         std::ofstream(live.parent_path() / "planted") << "planted\n";
         fs::rename(live.parent_path() / "planted", live);
       }},
      {"a link to the open file",
       [](const fs::path& live) {
         fs::rename(live, live.parent_path() / "aside.log");
         fs::create_symlink("aside.log", live);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::TempDir dir;
    const fs::path live = dir / "vhaur.log";
    std::set<std::string> before;
    {
      FileLogger logger("t", live);
      logger.setRotateSize(1);
      logger.log(0, "first");
      c.replace(live);
      before = names(dir.path());
      logger.log(0, "second");
    }
    EXPECT_EQ(names(dir.path()), before) << "an entry was renamed";
    EXPECT_EQ(fs::is_symlink(live), std::string(c.name) == "a link to the open file");
  }
}

TEST(LogRotationFile, MovesTheLiveFileAsideAndReopensIt0600) {
  vhtest::TempDir dir;
  dir.write("vhaur.log", "", 0644);
  logAndRotate(dir / "vhaur.log", 3);
  EXPECT_EQ(vhtest::fileMode(dir / "vhaur.log"), 0600u);
  const std::string live = vhtest::readFile(dir / "vhaur.log");
  EXPECT_NE(live.find("second"), std::string::npos);
  EXPECT_EQ(live.find("first"), std::string::npos);
  int rotated = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() == "vhaur.log") continue;
    ++rotated;
    EXPECT_NE(vhtest::readFile(e.path()).find("first"), std::string::npos);
  }
  EXPECT_EQ(rotated, 1);
}

TEST(LogRotationFile, PathWithoutDirectoryRotatesInTheCurrentDirectory) {
  vhtest::TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  dir.write("rel_1.log", "old\n");
  logAndRotate("rel.log", 1);
  fs::current_path(previous);
  EXPECT_FALSE(fs::exists(dir / "rel_1.log"));
  EXPECT_NE(vhtest::readFile(dir / "rel.log").find("second"), std::string::npos);
  EXPECT_EQ(names(dir.path()).size(), 2u);
}

// A live file beyond 4 GiB (sparse here) is opened and appended to, and the next
// line rotates it: file offsets are 64-bit in every build, the 32-bit one included.
TEST(LogRotationFile, LiveFileBeyond4GiBIsAppendedToThenRotated) {
  vhtest::TempDir dir;
  constexpr std::uintmax_t kSize = (std::uintmax_t{5} << 30) + 1;
  dir.write("vhaur.log", "");
  fs::resize_file(dir / "vhaur.log", kSize);
  logAndRotate(dir / "vhaur.log", 3);
  ASSERT_LT(fs::file_size(dir / "vhaur.log"), kSize) << "the large file stayed live";
  const std::string live = vhtest::readFile(dir / "vhaur.log");
  EXPECT_NE(live.find("second"), std::string::npos);
  EXPECT_EQ(live.find("first"), std::string::npos);
  std::vector<std::uintmax_t> rotatedSizes;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename() != "vhaur.log") rotatedSizes.push_back(fs::file_size(e.path()));
  }
  ASSERT_EQ(rotatedSizes.size(), 1u);
  EXPECT_GT(rotatedSizes[0], kSize) << "the first line was appended to the large file";
}

// Seconds since the epoch now.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Folders another account put at the rotated names of the next ten minutes: each
// rotation takes the first free variant of its second, and the planted names stay.
TEST(LogRotationFile, ARotatedNameTakenFirstGivesTheNextVariant) {
  vhtest::TempDir dir;
  const int64_t from = nowSeconds() - 1;
  std::set<std::string> planted;
  for (int64_t s = from; s <= from + 600; ++s) {
    planted.insert("vhaur_" + std::to_string(s) + ".log");
    fs::create_directory(dir / *planted.rbegin());
  }
  {
    FileLogger logger("t", dir / "vhaur.log");
    logger.setRotateSize(1);
    logger.setRotateCount(10);
    for (const char* line : {"first", "second", "third"}) logger.log(0, line);
  }
  std::set<std::string> made;
  for (const std::string& name : names(dir.path()))
    if (!planted.contains(name) && name != "vhaur.log") made.insert(name);
  ASSERT_EQ(made.size(), 2u);
  std::string rotatedText;
  for (const std::string& name : made) {
    EXPECT_TRUE(name.ends_with("_1.log") || name.ends_with("_2.log")) << name;
    rotatedText += vhtest::readFile(dir / name);
  }
  EXPECT_NE(rotatedText.find("first"), std::string::npos);
  EXPECT_NE(rotatedText.find("second"), std::string::npos);
  EXPECT_NE(vhtest::readFile(dir / "vhaur.log").find("third"), std::string::npos);
  for (const std::string& name : planted) EXPECT_TRUE(fs::is_directory(dir / name)) << name;
}

// A live file that cannot be moved aside at all stays within its limit (its lines so
// far are dropped), the logger says so once on its fall-back, and later lines are
// still written.
TEST(LogRotationFile, ALiveFileThatCannotBeMovedStaysWithinItsLimit) {
  vhtest::TempDir dir;
  const fs::path told = dir / "told";
  const int status = vhtest::runInChild([&] {
    if (!vhtest::failSystemCall(__NR_renameat2, EACCES)) return 77;
    if (::renameat2(AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", RENAME_NOREPLACE) == 0 || errno != EACCES)
      return 77;
    const int fallback = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FileLogger logger("t", dir / "vhaur.log");
    logger.fallbackFd = fallback;
    logger.setRotateSize(1000);
    for (int i = 0; i < 500; ++i) logger.log(0, "line " + std::to_string(i));
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no seccomp filter makes rename fail here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"told", "vhaur.log"}));
  const std::string live = vhtest::readFile(dir / "vhaur.log");
  EXPECT_LT(live.size(), 1000u + 200u) << "the live file outgrew its limit";
  EXPECT_NE(live.find("line 499"), std::string::npos);
  EXPECT_EQ(live.find("line 0\n"), std::string::npos);
  EXPECT_EQ(vhtest::readFile(told), "log file '" + (dir / "vhaur.log").string() +
                                        "' could not be rotated: Permission denied; its lines so far were dropped to "
                                        "keep it within its limit\n");
}

}  // namespace
}  // namespace velmora::agent
